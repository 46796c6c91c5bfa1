#include "platform/base/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "tests/support/temp_dir.h"

namespace quen::framework {
namespace {

// The message of the ConfigError that `f` throws; a test failure when it throws none.
template <class F>
std::string ConfigErrorOf(F&& f) {
  try {
    f();
  } catch (const ConfigError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no ConfigError";
  return {};
}

TEST(Config, ParsesSectionsCommentsQuotesAndLineEnds) {
  Config c;
  c.LoadText(
      "\xEF\xBB\xBF; leading comment\r\n"
      "# another\n"
      "\n"
      "[Vornic]\r\n"
      "AssetBundleExt = .bytes\r\n"
      "  Spaced Key   =   a value with spaces   \n"
      "Url = http://host/page#top ; the '#' stays, the comment goes\n"
      "Quoted = \"  keep ; these # spaces  \" # comment\n"
      "Escapes = \"a\\\"b\\\\c\\td\"\n"
      "Empty =\n"
      "Equals = a=b=c\n"
      "[Vornkit.Lua] ; comment after a header\n"
      "LuaPath = Lua\n"
      "[ Vornic.UI ]\n"
      "UIModuleBridge = LuaUIBridge\n"
      "[Vornic]\n"
      "AssetBundleExt = .ab\n",
      "framework.ini");

  const struct {
    const char* section;
    const char* key;
    const char* value;
  } expected[] = {
      {"Vornic", "AssetBundleExt", ".ab"},  // a later value replaces an earlier one
      {"Vornic", "Spaced Key", "a value with spaces"},
      {"Vornic", "Url", "http://host/page#top"},
      {"Vornic", "Quoted", "  keep ; these # spaces  "},
      {"Vornic", "Escapes", "a\"b\\c\td"},
      {"Vornic", "Empty", ""},
      {"Vornic", "Equals", "a=b=c"},
      {"Vornkit.Lua", "LuaPath", "Lua"},
      {"Vornic.UI", "UIModuleBridge", "LuaUIBridge"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.section) + "." + e.key);
    EXPECT_TRUE(c.Has(e.section, e.key));
    EXPECT_EQ(c.GetString(e.section, e.key, "default"), e.value);
  }
  EXPECT_FALSE(c.Has("Vornic", "assetbundleext"));  // names are case-sensitive
  EXPECT_EQ(c.GetString("Vornic", "Missing", "fallback"), "fallback");
  EXPECT_EQ(c.GetString("NoSuchSection", "LuaPath"), "");
  EXPECT_EQ(c.Sections(), (std::vector<std::string>{"Vornic", "Vornic.UI", "Vornkit.Lua"}));
}

TEST(Config, MalformedLinesNameFileAndLineAndChangeNothing) {
  const struct {
    const char* text;
    int line;
    const char* reason;
  } cases[] = {
      {"key = before section\n", 1, "before any [section]"},
      {"[S]\nok = 1\njust words\n", 3, "expected 'key = value'"},
      {"[S]\n[Unterminated\n", 2, "unterminated section header"},
      {"[S]\n[]\n", 2, "empty section name"},
      {"[S]\n = value\n", 2, "empty key"},
      {"[S]\nq = \"open\n", 2, "unterminated quoted value"},
      {"[S]\nq = \"a\" b\n", 2, "after the closing quote"},
      {"[S]\nq = \"a\\qb\"\n", 2, "unknown escape"},
      {"[S] trailing\n", 1, "after the section header"},
      {"[S]\r\n\r\n; c\r\nbad line\r\n", 4, "expected 'key = value'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Config config;
    config.Set("Keep", "Me", "yes");
    std::string what = ConfigErrorOf([&] { config.LoadText(c.text, "app.ini"); });
    EXPECT_EQ(what.rfind("app.ini:" + std::to_string(c.line) + ": ", 0), 0u) << what;
    EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    // A file that fails is not merged in part.
    EXPECT_EQ(config.Sections(), std::vector<std::string>{"Keep"});
  }
}

TEST(Config, TypedGettersConvertOrNameTheBadValue) {
  Config c;
  c.LoadText(
      "[T]\n"
      "int = 42\nneg = -7\nplus = +5\nmax = 9223372036854775807\nhuge = 9223372036854775808\n"
      "intJunk = 12abc\nempty =\n"
      "dbl = 2.5\nexp = -1e3\nnan = nan\ndblJunk = 1.5.2\n"
      "yes = YES\non = On\none = 1\nno = no\noff = OFF\nzero = 0\nf = False\nmaybe = maybe\n",
      "typed.ini");

  EXPECT_EQ(c.GetInt("T", "int"), 42);
  EXPECT_EQ(c.GetInt("T", "neg"), -7);
  EXPECT_EQ(c.GetInt("T", "plus"), 5);
  EXPECT_EQ(c.GetInt("T", "max"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(c.GetInt("T", "missing", 9), 9);
  EXPECT_EQ(c.GetInt("T", "empty", 3), 3);
  EXPECT_DOUBLE_EQ(c.GetDouble("T", "dbl"), 2.5);
  EXPECT_DOUBLE_EQ(c.GetDouble("T", "exp"), -1000);
  EXPECT_DOUBLE_EQ(c.GetDouble("T", "int"), 42);
  EXPECT_DOUBLE_EQ(c.GetDouble("T", "missing", 0.25), 0.25);
  for (const char* key : {"yes", "on", "one"}) EXPECT_TRUE(c.GetBool("T", key)) << key;
  for (const char* key : {"no", "off", "zero", "f"}) EXPECT_FALSE(c.GetBool("T", key, true)) << key;
  EXPECT_TRUE(c.GetBool("T", "missing", true));

  const struct {
    const char* key;
    std::function<void()> get;
    const char* value;
  } bad[] = {
      {"huge", [&] { c.GetInt("T", "huge"); }, "9223372036854775808"},
      {"intJunk", [&] { c.GetInt("T", "intJunk"); }, "12abc"},
      {"dbl", [&] { c.GetInt("T", "dbl"); }, "2.5"},
      {"nan", [&] { c.GetDouble("T", "nan"); }, "nan"},
      {"dblJunk", [&] { c.GetDouble("T", "dblJunk"); }, "1.5.2"},
      {"maybe", [&] { c.GetBool("T", "maybe"); }, "maybe"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.key);
    std::string what = ConfigErrorOf(b.get);
    EXPECT_NE(what.find(std::string("T.") + b.key), std::string::npos) << what;
    EXPECT_NE(what.find(std::string("'") + b.value + "'"), std::string::npos) << what;
    EXPECT_EQ(what.rfind("typed.ini:", 0), 0u) << what;  // where the value came from
  }
}

TEST(Config, OverridesSplitAtTheLastDotBeforeTheEquals) {
  Config c;
  c.LoadText("[Vornkit.Lua]\nLuaPath = Lua\n", "base.ini");
  c.ApplyOverride("Vornkit.Lua.LuaPath=Scripts/Lua");
  c.ApplyOverride("Vornic.AssetBundleExt=.ab");
  c.ApplyOverride("Server.Url=http://127.0.0.1:8080/a.b?x=1");
  c.ApplyOverride(" Engine.Reachability = none");
  c.ApplyOverride("A.B.C.D=");
  EXPECT_EQ(c.GetString("Vornkit.Lua", "LuaPath"), "Scripts/Lua");
  EXPECT_EQ(c.GetString("Vornic", "AssetBundleExt"), ".ab");
  EXPECT_EQ(c.GetString("Server", "Url"), "http://127.0.0.1:8080/a.b?x=1");
  EXPECT_EQ(c.GetString("Engine", "Reachability"), "none");
  EXPECT_TRUE(c.Has("A.B.C", "D"));

  c.ApplyOverride("T.N=abc");
  EXPECT_NE(ConfigErrorOf([&] { c.GetInt("T", "N"); }).find("--set"), std::string::npos);

  for (const char* bad : {"NoEquals", "NoDot=1", ".Key=1", "Section.=1", "=1"}) {
    SCOPED_TRACE(bad);
    std::string what = ConfigErrorOf([&] { c.ApplyOverride(bad); });
    EXPECT_NE(what.find(bad), std::string::npos) << what;
    EXPECT_NE(what.find("Section.Key=value"), std::string::npos) << what;
  }
}

TEST(Config, LoadFileMergesFilesAndNamesAMissingOne) {
  test::TempDir dir;
  test::WriteFile(dir / "a.ini", "[Vornic]\nAssetBundleExt = .bytes\nIsLoadAssetBundle = 1\n");
  test::WriteFile(dir / "b.ini", "[Vornic]\nAssetBundleExt = .ab\n\n[Broken\n");
  Config c;
  c.LoadFile(dir / "a.ini");
  std::string what = ConfigErrorOf([&] { c.LoadFile(dir / "b.ini"); });
  EXPECT_EQ(what.rfind((dir / "b.ini").string() + ":4: ", 0), 0u) << what;
  EXPECT_EQ(c.GetString("Vornic", "AssetBundleExt"), ".bytes");
  EXPECT_EQ(c.GetInt("Vornic", "IsLoadAssetBundle"), 1);

  EXPECT_NE(ConfigErrorOf([&] { c.LoadFile(dir / "missing.ini"); }).find("missing.ini"), std::string::npos);

  c.Clear();
  EXPECT_FALSE(c.Has("Vornic", "AssetBundleExt"));
  EXPECT_EQ(&Config::Global(), &Config::Global());
}

}  // namespace
}  // namespace quen::framework
