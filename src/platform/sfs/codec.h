// Binary form of data objects and arrays: big-endian, a type byte before every value, 16-bit
// counts and string lengths, 32-bit lengths for byte arrays and texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/sfs/data.h"

namespace quen::sfs {

// Malformed input; offset is where in the decoded bytes the fault was found.
class DecodeError : public std::runtime_error {
 public:
  DecodeError(const std::string& what, size_t offset);
  size_t Offset() const { return offset_; }

 private:
  size_t offset_;
};

// A value that the wire format cannot carry (a key over 255 bytes, more than 32767 elements...).
class EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CodecLimits {
  static constexpr size_t kMaxKeyBytes = 255;
  static constexpr size_t kMaxCount = 32767;         // elements of an object, array or typed array
  static constexpr size_t kMaxUtfStringBytes = 65535;
  static constexpr int kMaxDepth = 32;               // nested objects and arrays
};

bool IsValidUtf8(std::string_view text);

void EncodeObject(const SFSObject& object, Bytes& out);
void EncodeArray(const SFSArray& array, Bytes& out);
// Decodes exactly one object (or array) that must fill `bytes` completely.
ObjectPtr DecodeObject(std::span<const uint8_t> bytes);
ArrayPtr DecodeArray(std::span<const uint8_t> bytes);

}  // namespace quen::sfs
