// MD5 digests: the manifest publisher hashes package files with it, and the framework's short hash
// (the middle 8 bytes of the digest in uppercase hexadecimal) names saved pictures.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quen::download {

class Md5 {
 public:
  Md5();
  void Update(std::span<const uint8_t> data);
  void Update(std::string_view text) {
    Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  std::array<uint8_t, 16> Finish();

 private:
  void Block(const uint8_t* p);
  uint32_t h_[4];
  uint8_t buffer_[64];
  uint64_t length_ = 0;
  size_t used_ = 0;
};

// Lowercase hexadecimal of a digest.
std::string ToHex(const std::array<uint8_t, 16>& digest);
// Lowercase hexadecimal digest of the bytes.
std::string Md5Hex(std::string_view data);
// Digest bytes 4 to 11 of the UTF-8 text as 16 uppercase hexadecimal digits.
std::string ShortMd5(std::string_view text);

}  // namespace quen::download
