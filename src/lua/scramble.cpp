#include "lua/scramble.h"

#include <cstdint>

namespace quen::lua_layer {
namespace {

inline bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool IsValidSecret(std::string_view key) {
  if (key.size() != 13) return false;
  for (char c : key)
    if (c < '0' || c > '9') return false;
  return true;
}

void CheckUtf8(std::string_view text) {
  // A key of one NUL changes no code unit: the walk is the scrambling walk, which is the one that
  // must accept the text.
  std::string copy(text);
  ScrambleInPlace(copy, std::string_view("\0", 1));
}

void ScrambleInPlace(std::string& text, std::string_view key) {
  if (key.empty()) throw std::invalid_argument("scrambling key is empty");
  for (char c : key)
    if (static_cast<uint8_t>(c) >= 0x80) throw std::invalid_argument("scrambling key must be ASCII");

  auto* p = reinterpret_cast<uint8_t*>(text.data());
  const size_t n = text.size();
  const size_t klen = key.size();
  size_t unit = 0;  // index of the UTF-16 code unit being scrambled
  auto next_key = [&]() -> uint32_t {
    uint32_t k = static_cast<uint8_t>(key[unit % klen]);
    ++unit;
    return k;
  };

  size_t i = 0;
  while (i < n) {
    const uint8_t b0 = p[i];
    if (b0 < 0x80) {
      p[i] = static_cast<uint8_t>(b0 ^ next_key());
      i += 1;
    } else if (b0 >= 0xC2 && b0 < 0xE0) {
      if (i + 1 >= n || !IsContinuation(p[i + 1])) throw ScrambleError(i, "invalid UTF-8: truncated 2-byte sequence");
      uint32_t cp = ((b0 & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
      cp ^= next_key();
      p[i] = static_cast<uint8_t>(0xC0 | (cp >> 6));
      p[i + 1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      i += 2;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
      if (i + 2 >= n || !IsContinuation(p[i + 1]) || !IsContinuation(p[i + 2]))
        throw ScrambleError(i, "invalid UTF-8: truncated 3-byte sequence");
      uint32_t cp = ((b0 & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      if (cp < 0x800) throw ScrambleError(i, "invalid UTF-8: overlong 3-byte sequence");
      if (cp >= 0xD800 && cp <= 0xDFFF) throw ScrambleError(i, "invalid UTF-8: encoded surrogate");
      cp ^= next_key();
      p[i] = static_cast<uint8_t>(0xE0 | (cp >> 12));
      p[i + 1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      p[i + 2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      i += 3;
    } else if (b0 >= 0xF0 && b0 < 0xF5) {
      if (i + 3 >= n || !IsContinuation(p[i + 1]) || !IsContinuation(p[i + 2]) || !IsContinuation(p[i + 3]))
        throw ScrambleError(i, "invalid UTF-8: truncated 4-byte sequence");
      uint32_t cp = ((b0 & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
      if (cp < 0x10000) throw ScrambleError(i, "invalid UTF-8: overlong 4-byte sequence");
      if (cp > 0x10FFFF) throw ScrambleError(i, "invalid UTF-8: code point above U+10FFFF");
      // The surrogate pair: two code units, each with its own key unit.
      uint32_t v = cp - 0x10000;
      uint32_t hi = 0xD800 | (v >> 10);
      uint32_t lo = 0xDC00 | (v & 0x3FF);
      hi ^= next_key();
      lo ^= next_key();
      cp = 0x10000 + (((hi & 0x3FF) << 10) | (lo & 0x3FF));
      p[i] = static_cast<uint8_t>(0xF0 | (cp >> 18));
      p[i + 1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      p[i + 2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      p[i + 3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      i += 4;
    } else {
      throw ScrambleError(i, IsContinuation(b0) ? "invalid UTF-8: stray continuation byte"
                                                : "invalid UTF-8: byte that starts no sequence");
    }
  }
}

}  // namespace quen::lua_layer
