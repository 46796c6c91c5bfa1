// The script scrambling routine shared with the content tools: the text is read as UTF-16 code
// units, and unit i is XOR-ed with the key's unit at i modulo the key's length. Applying it twice
// restores the text.
//
// The key is ASCII, so an XOR changes only the low seven bits of a code unit. Every UTF-8 length
// class (1, 2, 3 bytes; surrogate pairs as 4) and both surrogate ranges are whole 128-unit blocks,
// so a scrambled unit keeps its UTF-8 length and a surrogate stays a surrogate of the same kind. That lets the routine work in place, byte for byte, in one pass.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quen::lua_layer {

// Invalid UTF-8 in a text to scramble: `offset` is the byte where the bad sequence starts.
class ScrambleError : public std::runtime_error {
 public:
  ScrambleError(size_t offset, const std::string& what)
      : std::runtime_error(what + " at byte " + std::to_string(offset)), offset_(offset) {}
  size_t offset() const { return offset_; }

 private:
  size_t offset_;
};

// Scrambles (or unscrambles) UTF-8 text in place. Throws ScrambleError for invalid UTF-8
// (overlong forms, encoded surrogates, truncated or stray bytes, values above U+10FFFF) and
// std::invalid_argument for a key that is empty or not all ASCII characters.
void ScrambleInPlace(std::string& text, std::string_view key);

inline std::string Scramble(std::string text, std::string_view key) {
  ScrambleInPlace(text, key);
  return text;
}

// Throws ScrambleError where `text` stops being valid UTF-8 (the same rules as scrambling).
void CheckUtf8(std::string_view text);

// Whether a key is usable: 13 ASCII decimal digits.
bool IsValidSecret(std::string_view key);

}  // namespace quen::lua_layer
