// The "rapidjson" module driven from Lua.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/lua_modules/lua_fixture.h"

namespace quen::lua::testing {
namespace {

class RapidjsonTest : public LuaTest {
 protected:
  RapidjsonTest() { Run("json = require 'rapidjson'"); }
};

struct Encoding {
  const char* value;    // a Lua expression
  const char* options;  // a Lua table expression or nil
  const char* json;
};

TEST_F(RapidjsonTest, EncodesByTheModulesRules) {
  const Encoding cases[] = {
      {"{}", "nil", "{}"},
      {"{}", "{empty_table_as_array = true}", "[]"},
      {"json.array()", "nil", "[]"},
      {"json.object()", "{empty_table_as_array = true}", "{}"},
      {"setmetatable({}, {__jsontype = 'array'})", "nil", "[]"},
      {"json.object({1, 2})", "nil", "{}"},
      {"{1, 2, 3}", "nil", "[1,2,3]"},
      {"{[1] = 'a', [3] = 'c'}", "nil", "[\"a\",null,\"c\"]"},
      {"{1, 2, x = 3}", "nil", "{\"x\":3}"},
      {"{[1.0] = true}", "nil", "[true]"},
      {"{b = 1, a = {c = json.null}}", "{sort_keys = true}", "{\"a\":{\"c\":null},\"b\":1}"},
      {"{b = 1, a = 2}", "{sort_keys = true, pretty = true}", "{\n    \"a\": 2,\n    \"b\": 1\n}"},
      {"json.null", "nil", "null"},
      {"true", "nil", "true"},
      {"42", "nil", "42"},
      {"-7", "nil", "-7"},
      {"math.maxinteger", "nil", "9223372036854775807"},
      {"1.5", "nil", "1.5"},
      {"123.0", "nil", "123.0"},
      {"'a\"b\\n\\u{e9}'", "nil", "\"a\\\"b\\n\u00e9\""},
      {"{json.null, false}", "nil", "[null,false]"},
  };
  for (const Encoding& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Eval(std::string("return (json.encode(") + c.value + ", " + c.options + "))"), c.json);
  }
}

TEST_F(RapidjsonTest, UnencodableValuesGiveNilAndAMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"print", "cannot encode a value of type function"},
      {"{f = coroutine.create(print)}", "cannot encode a value of type thread"},
      {"0/0", "NaN or infinity"},
      {"{math.huge}", "NaN or infinity"},
      {"'\\xC3\\x28'", "invalid UTF-8 in string"},
      {"{['\\xFF'] = 1}", "invalid UTF-8 in key"},
      {"(function() local t = {} t.self = t return t end)()", "nesting deeper than 1000"},
      {"{[1] = 1, [100000] = 2}", "array too sparse"},
  };
  for (const auto& [value, words] : cases) {
    SCOPED_TRACE(value);
    std::string got = Eval(std::string("local s, err = json.encode(") + value + ") return tostring(s) .. ' ' .. err");
    EXPECT_EQ(got.rfind("nil ", 0), 0u) << got;
    EXPECT_NE(got.find(words), std::string::npos) << got;
  }
  EXPECT_NE(RunError("json.encode({}, 5)").find("bad argument #2"), std::string::npos);
}

TEST_F(RapidjsonTest, DecodesIntegersFloatsNullAndKinds) {
  Run(R"lua(
    local t = json.decode('{"i": 3, "f": 3.0, "big": 9223372036854775807, "huge": 18446744073709551615,'
                          .. '"neg": -5, "e": 1e2, "n": null, "s": "\\u00e9\\ud83d\\ude00", "a": [1, [2], {}], "o": {}}')
    assert(math.type(t.i) == "integer" and t.i == 3)
    assert(math.type(t.f) == "float" and t.f == 3.0)
    assert(t.big == math.maxinteger)
    assert(math.type(t.huge) == "float")
    assert(t.neg == -5 and math.type(t.e) == "float" and t.e == 100)
    local n = json.decode("[0e40, -0.0, 1e-400, 0.1, 2.2250738585072014e-308, 123456789012345678901, -9223372036854775808]")
    assert(n[1] == 0 and math.type(n[1]) == "float" and 1 / n[2] < 0 and n[3] == 0 and n[4] == 0.1)
    assert(n[5] == 2.2250738585072014e-308 and math.type(n[6]) == "float" and n[7] == math.mininteger)
    assert(t.n == json.null)
    assert(t.s == "\u{e9}\u{1F600}")
    assert(json.isarray(t.a) and json.isobject(t.o) and json.isarray(t.a[2]) and json.isobject(t.a[3]))
    assert(json.encode(t.o) == "{}", "a decoded empty object stays an object")
    assert(json.encode(json.decode("[]")) == "[]", "a decoded empty array stays an array")
    assert(json.decode("true") == true and json.decode("12") == 12 and json.decode('"x"') == "x")
    assert(json.decode("null") == json.null)
    assert(json.isarray({1, 2}) and not json.isarray({x = 1}) and json.isobject({}) and not json.isobject(5))
    local marked = setmetatable({}, {__index = {}})
    assert(json.array(marked) == marked and getmetatable(marked).__jsontype == "array", "an existing metatable is kept")
    local round = json.decode(json.encode({list = {1, 2.5, "x", false}, map = {k = {v = json.null}}}))
    assert(round.list[2] == 2.5 and round.list[4] == false and round.map.k.v == json.null)
  )lua");
}

TEST_F(RapidjsonTest, BadTextGivesNilAndAMessageWithTheOffset) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "The document is empty. (at offset 0)"},
      {"{\"a\": }", "Invalid value. (at offset 6)"},
      {"[1, 2", "(at offset 5)"},
      {"[1] x", "The document root must not be followed by other values. (at offset 4)"},
      {"\"\xC3\x28\"", "Invalid UTF-8 encoding. (at offset 1)"},
      {"[\"ok\", \"\xED\xA0\x80\"]", "Invalid UTF-8 encoding. (at offset 8)"},
      {"{\"a\" 1}", "Missing a colon after a name of object member."},
      {"[1e999]", "Number too big to be stored in double."},
      {"[\"\\ude00\"]", "a lone surrogate"},
      {"{\"\\udbff\": 1}", "surrogate"},
  };
  for (const auto& [text, words] : cases) {
    SCOPED_TRACE(text);
    lua_pushstring(L, text);
    lua_setglobal(L, "text");
    std::string got = Eval("local v, err = json.decode(text) return tostring(v) .. ' ' .. err");
    EXPECT_EQ(got.rfind("nil ", 0), 0u) << got;
    EXPECT_NE(got.find(words), std::string::npos) << got;
  }
  std::string deep(5000, '[');
  lua_pushstring(L, deep.c_str());
  lua_setglobal(L, "text");
  EXPECT_NE(Eval("local v, err = json.decode(text) return err").find("nesting deeper than 1000"), std::string::npos);
  std::string fine = std::string(900, '[') + std::string(900, ']');
  lua_pushstring(L, fine.c_str());
  lua_setglobal(L, "text");
  EXPECT_EQ(Eval("local v = json.decode(text) return type(v)"), "table");
  EXPECT_NE(RunError("json.decode({})").find("bad argument #1"), std::string::npos);
}

TEST_F(RapidjsonTest, DumpsAndLoadsFiles) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(::testing::TempDir()) / "quen_rapidjson_files";
  fs::create_directories(dir);
  lua_pushstring(L, (dir / "out.json").c_str());
  lua_setglobal(L, "path");
  lua_pushstring(L, (dir / "missing" / "x.json").c_str());
  lua_setglobal(L, "bad_path");
  Run(R"lua(
    assert(json.dump({b = {1, 2}, a = "x"}, path, {sort_keys = true}) == true)
    local t = json.load(path)
    assert(t.a == "x" and t.b[2] == 2)
    local ok, err = json.dump({}, bad_path)
    assert(ok == false and err:find("cannot open", 1, true), err)
    ok, err = json.dump(print, path)
    assert(ok == false and err:find("function", 1, true))
    local v, lerr = json.load(bad_path)
    assert(v == nil and lerr:find("cannot read", 1, true))
  )lua");
  std::ifstream in(dir / "out.json");
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "{\"a\":\"x\",\"b\":[1,2]}");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quen::lua::testing
