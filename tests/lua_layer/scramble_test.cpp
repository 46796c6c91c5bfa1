#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua/scramble.h"
#include "tests/support/utf16_reference.h"

namespace quen::lua_layer {
namespace {

constexpr std::string_view kKey = "4071936285017";

// An independent, allocating form of the routine: UTF-8 → UTF-16 units → XOR → UTF-8.
std::string ReferenceScramble(const std::string& in, std::string_view key) {
  std::u16string units = test::Utf8ToUtf16(in);
  for (size_t i = 0; i < units.size(); ++i) units[i] ^= static_cast<char16_t>(key[i % key.size()]);
  return test::Utf16ToUtf8(units);
}

TEST(Scramble, MatchesTheUnitWiseRoutineAndRoundTrips) {
  const std::vector<std::string> texts = {
      "",
      "local M = {}\nfunction M.OnInit(self) print('hi') end\nreturn M\n",
      "-- 中文注释：登录界面\nlocal s = \"é ü ß ñ\"",
      "emoji 🎰🎲 between ascii, 🃏 at an odd unit index",
      "\xF4\x8F\xBF\xBF \xEF\xBF\xBD \xDF\xBF \xE0\xA0\x80 \xF0\x90\x80\x80",  // edges of each length class
      std::string(1000, 'x') + "末尾",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    std::string scrambled = Scramble(text, kKey);
    EXPECT_EQ(scrambled, ReferenceScramble(text, kKey));
    EXPECT_EQ(scrambled.size(), text.size());
    if (!text.empty()) EXPECT_NE(scrambled, text);
    EXPECT_EQ(Scramble(scrambled, kKey), text);
  }
}

TEST(Scramble, ScrambledTextMayHoldNulCharactersAndStillRoundTrips) {
  // A text made of the key's own digits scrambles to NUL characters.
  // "中" takes unit 13 (key unit 0), so the digits after it line up with key units 1..12 again.
  std::string text = std::string(kKey) + "中" + std::string(kKey.substr(1));
  std::string scrambled = Scramble(text, kKey);
  EXPECT_EQ(scrambled.substr(0, 13), std::string(13, '\0'));
  EXPECT_EQ(scrambled.substr(16), std::string(12, '\0'));
  EXPECT_EQ(Scramble(scrambled, kKey), text);
}

TEST(Scramble, InvalidUtf8IsAnErrorNamingTheByte) {
  struct Case {
    std::string text;
    size_t offset;
  };
  const std::vector<Case> cases = {
      {"ab\x80", 2},              // stray continuation
      {"abc\xC3", 3},             // truncated 2-byte
      {"\xE4\xB8", 0},            // truncated 3-byte
      {"x\xC0\xAF", 1},           // overlong '/'
      {"xx\xE0\x80\xAF", 2},      // overlong 3-byte
      {"\xED\xA0\x80", 0},        // encoded surrogate
      {"ok\xF4\x90\x80\x80", 2},  // above U+10FFFF
      {"\xFF", 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    try {
      ScrambleInPlace(text, kKey);
      ADD_FAILURE() << "no error for case at offset " << c.offset;
    } catch (const ScrambleError& e) {
      EXPECT_EQ(e.offset(), c.offset);
      EXPECT_NE(std::string(e.what()).find("invalid UTF-8"), std::string::npos) << e.what();
    }
  }
}

TEST(Scramble, KeyChecks) {
  std::string text = "abc";
  EXPECT_THROW(ScrambleInPlace(text, ""), std::invalid_argument);
  EXPECT_TRUE(IsValidSecret(kKey));
  EXPECT_FALSE(IsValidSecret("123"));
  EXPECT_FALSE(IsValidSecret("12345678901a3"));
}

}  // namespace
}  // namespace quen::lua_layer
