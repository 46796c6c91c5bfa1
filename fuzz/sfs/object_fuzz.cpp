// The object and array decoders. A value that decodes must encode again to bytes that decode to the same encoding, and
// the variables, users and rooms read from arrays must not fault on any shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/sfs/codec.h"
#include "platform/sfs/entities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quen::sfs;
  std::span<const uint8_t> in(data, size);
  try {
    auto object = DecodeObject(in);
    // Compared as bytes: a NaN inside is not equal to itself, but must still encode alike.
    Bytes again = object->ToBinary();
    if (DecodeObject(again)->ToBinary() != again) std::abort();
  } catch (const DecodeError&) {
  } catch (const EncodeError&) {
  }
  try {
    auto array = DecodeArray(in);
    try {
      (void)Variable::FromArray(*array);
    } catch (const std::runtime_error&) {
    }
    try {
      (void)Room::FromArray(*array);
    } catch (const std::runtime_error&) {
    }
    try {
      (void)User::FromArray(*array, 1);
    } catch (const std::runtime_error&) {
    }
  } catch (const DecodeError&) {
  }
  return 0;
}
