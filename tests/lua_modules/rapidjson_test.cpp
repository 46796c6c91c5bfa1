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

struct JsonEncoding {
  const char* value;    // a Lua expression
  const char* options;  // a Lua table expression or nil
  const char* json;
};

TEST_F(RapidjsonTest, EncodesByTheModulesRules) {
  const JsonEncoding cases[] = {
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
      {"123.0", "nil", "123"},
      {"1990.0", "nil", "1990"},
      {"-0.0", "nil", "0"},
      {"{2.0, 0.5}", "nil", "[2,0.5]"},
      {"1e300", "nil", "1e300"},
      {"{{{}}}", "{max_depth = 3}", "[[{}]]"},
      {"'a\"b\\n\\u{e9}'", "nil", "\"a\\\"b\\n\u00e9\""},
      {"{json.null, false}", "nil", "[null,false]"},
  };
  for (const JsonEncoding& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Eval(std::string("return (json.encode(") + c.value + ", " + c.options + "))"), c.json);
  }
}

TEST_F(RapidjsonTest, UnencodableValuesRaiseErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"print", "rapidjson.encode: cannot encode a value of type function"},
      {"{f = coroutine.create(print)}", "cannot encode a value of type thread"},
      {"io.stdout", "cannot encode a value of type userdata"},
      {"0/0", "cannot encode NaN or infinity"},
      {"{math.huge}", "NaN or infinity"},
      {"-math.huge", "NaN or infinity"},
      {"'\\xC3\\x28'", "invalid UTF-8 in string"},
      {"{['\\xFF'] = 1}", "invalid UTF-8 in key"},
      {"(function() local t = {} t.self = t return t end)()", "cannot encode a table that contains itself"},
      {"(function() local t = {{}} t[1][1] = t return t end)()", "cannot encode a table that contains itself"},
      {"{[1] = 1, [100000] = 2}", "array too sparse"},
      {"{{{}}}, {max_depth = 2}", "nesting deeper than 2"},
      {"{}, {max_depth = 'x'}", "option max_depth: positive integer expected"},
      {"{}, 5", "bad argument #2"},
  };
  for (const auto& [args, words] : cases) {
    SCOPED_TRACE(args);
    std::string error = RunError(std::string("json.encode(") + args + ")");
    EXPECT_NE(error.find(words), std::string::npos) << error;
  }
  // Shared tables that are not cycles are fine; a deep chain stops at the limit.
  Run(R"lua(
    local shared = {1}
    assert(json.encode({shared, shared}) == "[[1],[1]]")
    local deep = {}
    for i = 1, 2000 do deep = {deep} end
    local ok, err = pcall(json.encode, deep)
    assert(not ok and err:find("nesting deeper than 1000", 1, true), err)
  )lua");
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
  // The reader would stop at a NUL byte and take the text before it.
  EXPECT_EQ(Eval("local v, err = json.decode('[1]\\0 junk') return tostring(v) .. ' ' .. err"),
            "nil A NUL byte is no JSON. (at offset 3)");
}

TEST_F(RapidjsonTest, DumpsAndLoadsFiles) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(::testing::TempDir()) / "quen_rapidjson_files";
  fs::create_directories(dir);
  std::ofstream(dir / "bom.json", std::ios::binary) << "\xEF\xBB\xBF{\"a\": [1]}";
  std::ofstream(dir / "bad.json", std::ios::binary) << "{\"a\": ";
  lua_pushstring(L, dir.c_str());
  lua_setglobal(L, "dir");
  Run(R"lua(
    local path = dir .. "/out.json"
    assert(json.dump({b = {1, 2}, a = "x"}, path, {sort_keys = true}) == true)
    local t = json.load(path)
    assert(t.a == "x" and t.b[2] == 2)
    local bad_path = dir .. "/missing/x.json"
    local ok, err = json.dump({}, bad_path)
    assert(ok == false and err:find("cannot open", 1, true), err)
    ok, err = json.dump(print, path)
    assert(ok == false and err:find("function", 1, true))
    assert(json.load(dir .. "/bom.json").a[1] == 1, "a byte-order mark is skipped")
    local v, why = json.load(dir .. "/bad.json")
    assert(v == nil and why:find("(at offset 6)", 1, true), "text that is no JSON: nil and a message")
    ok, err = pcall(json.load, bad_path)
    assert(not ok and err:find("rapidjson.load: cannot read " .. bad_path .. ": No such file or directory", 1, true), err)
    ok, err = pcall(json.load, dir)
    assert(not ok and err:find("cannot read", 1, true), "a folder cannot be read either")
  )lua");
  std::ifstream in(dir / "out.json");
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "{\"a\":\"x\",\"b\":[1,2]}");
  fs::remove_all(dir);
}

TEST_F(RapidjsonTest, DocumentsParseStringifyGetAndSet) {
  Run(R"lua(
    local doc = json.Document()
    assert(doc:get("") == json.null, "a new document holds null")
    doc:set("/a", {"apple", "air"})
    assert(doc:stringify() == '{"a":["apple","air"]}')
    assert(doc:get("/a/1") == "air" and doc:get("/a/2") == nil and doc:get("/b", 5) == 5)
    doc:set("/a/-", "axe")
    doc:set("/a/3", "arm")
    doc:set("/b/c/d", true)
    doc:set("/n", 1.0)
    doc:set("/x~1y", 1)
    assert(doc:stringify() == '{"a":["apple","air","axe","arm"],"b":{"c":{"d":true}},"n":1,"x/y":1}', doc:stringify())
    assert(doc:get("/x~1y") == 1 and doc:get("#/b/c") .d == true, "escapes and URI fragments")
    assert(json.isarray(doc:get("/a")) and json.isobject(doc:get("/b")), "values keep their kind")
    doc:set("", {1})
    assert(doc:stringify() == "[1]", "the empty pointer is the whole document")
    assert(doc:stringify({pretty = true}) == "[\n    1\n]")

    local ok, err = doc:parse('{"k": [1, 2.5, "s", null, false, {}]}')
    assert(ok == true and err == nil)
    local t = doc:get("")
    assert(t.k[2] == 2.5 and t.k[4] == json.null and json.isobject(t.k[6]))
    ok, err = doc:parse('{"k": ')
    assert(ok == false and err:find("(at offset 6)", 1, true), err)
    assert(doc:get("/k/2") == "s", "a failed parse leaves the document as it was")

    assert(json.Document({x = {1, 2}}):stringify() == '{"x":[1,2]}', "made from a Lua value")
    assert(json.Document('[1, 2]'):get("/1") == 2, "made from text")
    assert(json.Document(json.Document('{"c":1}')):get("/c") == 1, "copied from a document")
    ok, err = pcall(json.Document, "[1,")
    assert(not ok and err:find("rapidjson.Document: ", 1, true), err)
    ok, err = pcall(json.Document, {f = print})
    assert(not ok and err:find("cannot encode a value of type function", 1, true), err)
  )lua");
}

struct BadPointer {
  const char* doc;
  const char* call;
  const char* words;
};

TEST_F(RapidjsonTest, PointersThatLeadNowhereAreClearErrors) {
  const BadPointer cases[] = {
      {"{}", "get('a')", "invalid JSON Pointer \"a\": a token must begin with '/' (at offset 0)"},
      {"{}", "get('/a~2')", "invalid escape"},
      {"{}", "set('a', 1)", "rapidjson.Document:set: invalid JSON Pointer"},
      {"{\"a\": 5}", "set('/a/b', 1)", "rapidjson.Document:set: cannot go into a number at \"/a\""},
      {"{\"a\": \"s\"}", "set('/a/0', 1)", "cannot go into a string at \"/a\""},
      {"{\"a\": [1]}", "set('/a/5', 1)", "index 5 past the end of the array of 1 at \"/a\""},
      {"{\"a\": [1]}", "set('/a/x', 1)", "\"x\" is no array index at \"/a\""},
      {"{\"a\": [1]}", "set('/a/4294967294', 1)", "past the end of the array"},
      {"{}", "set('/a/3', 1)", "index 3 past the end of the new array at \"/a\""},
      {"{}", "set('/a', print)", "cannot encode a value of type function"},
  };
  for (const BadPointer& c : cases) {
    SCOPED_TRACE(c.call);
    lua_pushstring(L, c.doc);
    lua_setglobal(L, "text");
    std::string error = RunError(std::string("local d = json.Document(text) d:") + c.call);
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    EXPECT_EQ(Eval(std::string("local d = json.Document(text) pcall(function() d:") + c.call + " end) return d:stringify()"),
              c.doc == std::string("{}") ? "{}" : Eval("return json.Document(text):stringify()"))
        << "the document is unchanged";
  }
  Run(R"lua(
    local d = json.Document()
    local deep = "" for i = 1, 1000 do deep = deep .. "/a" end
    local ok, err = pcall(d.set, d, deep, 1)
    assert(not ok and err:find("pointer deeper than 1000", 1, true), err)
    ok, err = pcall(d.set, d, "/a/b", (function() local t = {} for i = 1, 999 do t = {t} end return t end)())
    assert(not ok and err:find("nesting deeper than 998", 1, true), err)
  )lua");
}

struct Validation {
  const char* schema;
  const char* document;
  const char* result;  // "true", or words of the message
};

TEST_F(RapidjsonTest, SchemaValidatorChecksDocuments) {
  const char* kSchema = R"({"type": "object", "required": ["id"], "properties": {
      "id": {"type": "integer", "minimum": 1},
      "tags": {"type": "array", "items": {"type": "string"}, "maxItems": 2},
      "kind": {"enum": ["a", "b"]},
      "child": {"$ref": "#"}}})";
  const Validation cases[] = {
      {kSchema, R"({"id": 1})", "true"},
      {kSchema, R"({"id": 1, "tags": ["x"], "kind": "a", "child": {"id": 2}})", "true"},
      {kSchema, R"({})", "document at \"#\" fails \"required\" of the schema at \"#\""},
      {kSchema, R"({"id": 0})", "document at \"#/id\" fails \"minimum\" of the schema at \"#/properties/id\""},
      {kSchema, R"({"id": 1.5})", "fails \"type\""},
      {kSchema, R"({"id": 1, "tags": [1]})", "document at \"#/tags/0\" fails \"type\""},
      {kSchema, R"({"id": 1, "tags": ["a", "b", "c"]})", "fails \"maxItems\""},
      {kSchema, R"({"id": 1, "kind": "c"})", "fails \"enum\""},
      {kSchema, R"({"id": 1, "child": {"id": "x"}})", "document at \"#/child/id\" fails \"type\""},
      {R"({"type": ["string", "number"]})", R"(5)", "true"},
      {R"({"type": ["string", "number"]})", R"(null)", "fails \"type\""},
      {R"({"definitions": {"pos": {"type": "integer", "minimum": 0}}, "items": {"$ref": "#/definitions/pos"}})",
       R"([1, 2, -3])", "document at \"#/2\" fails \"minimum\""},
  };
  for (const Validation& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " " + c.document);
    lua_pushstring(L, c.schema);
    lua_setglobal(L, "schema");
    lua_pushstring(L, c.document);
    lua_setglobal(L, "text");
    // From text, from a table and from a Document, validating a Document, text and a Lua value (a
    // string given to validate is JSON text, as it is to Document and SchemaDocument).
    for (const char* make : {"schema", "json.decode(schema)", "json.Document(schema)"}) {
      for (const char* given : {"json.Document(text)", "text", "json.decode(text)"}) {
        SCOPED_TRACE(std::string(make) + " / " + given);
        std::string got = Eval(std::string("local v = json.SchemaValidator(json.SchemaDocument(") + make + ")) " +
                               "local ok, message = v:validate(" + given + ") return ok and 'true' or message");
        if (std::string(c.result) == "true") EXPECT_EQ(got, "true");
        else EXPECT_NE(got.find(c.result), std::string::npos) << got;
      }
    }
  }
  Run(R"lua(
    local v = json.SchemaValidator(json.SchemaDocument('{"type": "integer"}'))
    assert(v:validate(json.Document("1")) and not v:validate(json.Document("1.5")) and v:validate(json.Document("2")),
           "a validator can be used again after a failure")
    local any = json.SchemaValidator(json.SchemaDocument("{}"))
    local ok, err = pcall(any.validate, any, {print})
    assert(not ok and err:find("cannot encode a value of type function", 1, true), err)
    ok, err = pcall(v.validate, v, "[1,")
    assert(not ok and err:find("validate: ", 1, true), err)
    ok, err = pcall(json.SchemaValidator, {})
    assert(not ok and err:find("rapidjson.SchemaDocument expected", 1, true), err)
    -- The validator keeps its schema document alive.
    local kept = json.SchemaValidator(json.SchemaDocument({type = "string"}))
    collectgarbage() collectgarbage()
    assert(kept:validate("\"x\""))
  )lua");
}

TEST_F(RapidjsonTest, SchemasThatReferToThemselvesAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"$ref": "#"})", "\"$ref\" at \"#\" refers back to itself"},
      {R"({"definitions": {"a": {"$ref": "#/definitions/b"}, "b": {"$ref": "#/definitions/a"}}})",
       "\"$ref\" at \"#/definitions/a\" refers back to itself"},
      {R"({"items": {"$ref": "#/items"}})", "refers back to itself"},
      {R"({"x": 5, "items": {"$ref": "#/x"}})", "\"$ref\" at \"#/items\" points at a value that is no schema"},
      {R"({"type": "array", "items": [{"$ref": "#/items/0"}]})", "refers back to itself"},
      {R"({"items": {"$ref": "#/nowhere"}})", "\"$ref\" at \"#/items\" points at nothing"},
      {R"({"oneOf": [{"$ref": "#/definitions/list"}, {"type": "string"}]})", "\"$ref\" at \"#/oneOf/0\" points at nothing"},
      {R"({"a": {"$ref": "#/b"}, "b": {"$ref": "#/c"}, "items": {"$ref": "#/a"}})", "\"$ref\" at \"#/a\" points at nothing"},
      {R"({"oneOf": [{"$ref": "#"}]})", "\"#/oneOf/0/$ref\" leads back to a schema already applied to the same value"},
      {R"({"definitions": {"a": {"allOf": [{"$ref": "#/definitions/b"}]}, "b": {"not": {"anyOf": [{"$ref": "#/definitions/a"}]}}},
          "properties": {"x": {"$ref": "#/definitions/a"}}})", "leads back to a schema already applied to the same value"},
      {R"({"dependencies": {"k": {"$ref": "#"}}})", "\"#/dependencies/k/$ref\" leads back"},
  };
  for (const auto& [schema, words] : cases) {
    SCOPED_TRACE(schema);
    lua_pushstring(L, schema);
    lua_setglobal(L, "schema");
    std::string error = RunError("json.SchemaDocument(schema)");
    EXPECT_NE(error.find("rapidjson.SchemaDocument: "), std::string::npos) << error;
    EXPECT_NE(error.find(words), std::string::npos) << error;
  }
  // Regexes RapidJSON's own engine mishandles; the ones it takes still work.
  const std::pair<const char*, const char*> patterns[] = {
      {R"js({"pattern": "^[a-z]+()x"})js", "regex at \"#/pattern\": an empty group (at offset 7)"},
      {R"js({"pattern": "a(^)"})js", "an empty group (at offset 1)"},
      {R"js({"patternProperties": {"{2}": {}}})js", "regex at \"#/patternProperties/{2}\": '{' with nothing to repeat (at offset 0)"},
      {R"js({"pattern": "x|*"})js", "'*' with nothing to repeat (at offset 2)"},
      {R"js({"pattern": "x(a|)"})js", "an empty alternative (at offset 4)"},
      {R"js({"pattern": "ab(|c)"})js", "an empty alternative (at offset 3)"},
      {R"js({"pattern": "a||b"})js", "an empty alternative (at offset 2)"},
      {R"js({"pattern": "((a{100}){100}){100}"})js", "a pattern too large for the regex engine"},
      {R"js({"pattern": "a{9999}"})js", "a count too large for the regex engine (at offset 1)"},
      {R"js({"pattern": "a{33333333333}"})js", "a count too large for the regex engine (at offset 1)"},
      {R"js({"pattern": "x(a*)*y"})js", "a repeat of something that can match nothing (the regex engine would loop)"},
      {R"js({"pattern": "(a?b?)+"})js", "would loop"},
      {R"js({"pattern": "(a?|b?)(c?|d?)(e?|f?)(g?|h?)(i?|j?)(k?|l?)(m?|n?)(o?|p?)(q?|r?)(s?|t?)(u?|v?)(w?|x?)(y?|z?)"})js",
       "too many ways through the pattern for the regex engine"},
      {R"js({"pattern": "x(ab"})js", "an unclosed group (at offset 1)"},
      {R"js({"pattern": "(a{70}){70}[x"})js", "a pattern too large for the regex engine (at offset 7)"},
      {R"js({"items": {"pattern": "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((a"}})js",
       "groups nested deeper than 256"},
  };
  for (const auto& [schema, words] : patterns) {
    SCOPED_TRACE(schema);
    lua_pushstring(L, schema);
    lua_setglobal(L, "schema");
    std::string error = RunError("json.SchemaDocument(schema)");
    EXPECT_NE(error.find(words), std::string::npos) << error;
  }
  Run(R"lua(
    local v = json.SchemaValidator(json.SchemaDocument('{"pattern": "^(ab|c)+[0-9]{2,3}$"}'))
    assert(v:validate('"abc12"') and not v:validate('"abx12"') and not v:validate('"ab1"'))
    local ok, err = pcall(json.SchemaDocument, '{"dependencies": {"zz": {}, "zz": {}}}')
    assert(not ok and err:find('"#/dependencies" has the member "zz" twice', 1, true), err)
    for text, where in pairs({['{"anyOf": [{}, "Ab"]}'] = "#/anyOf/1", ['{"not": 5}'] = "#/not",
                              ['{"items": [{}, true]}'] = "#/items/1", ['{"patternProperties": {"^x": 1}}'] = "#/patternProperties/^x",
                              ['{"properties": {"p": {"allOf": [[7]]}}}'] = "#/properties/p/allOf/0"}) do
      ok, err = pcall(json.SchemaDocument, text)
      assert(not ok and err:find('"' .. where .. '" must be a schema (an object)', 1, true), err)
    end
    -- patternProperties beside additionalProperties false (RapidJSON loses track of the value's schema there).
    local pp = json.SchemaValidator(json.SchemaDocument(
        '{"properties": {"id": {}}, "patternProperties": {"^child": {"$ref": "#"}}, "additionalProperties": false}'))
    assert(pp:validate('{"id": 1, "child": {"id": 2}}'), "a member matching a pattern is allowed")
    assert(pp:validate('{"child": {"id": 2}, "childish": {}}'))
    local valid, why = pp:validate('{"child": {"id": 2}, "name": "x"}')
    assert(not valid and why:find('document at "#/name"', 1, true), why)
    assert(not pp:validate('{"child": {"zz": 1}}'), "the pattern's schema applies to the value")
    assert(json.SchemaValidator(json.SchemaDocument('{"dependencies": {}}')):validate('{"a": 1}'), "an empty dependencies is nothing")
    ok, err = pcall(json.SchemaDocument, '{"patternProperties": "type"}')
    assert(not ok and err:find('"#/patternProperties" must be an object', 1, true), err)
    ok, err = pcall(json.SchemaDocument, '{"properties": {"a": {}}, "dependencies": {"a": ["b", 5]}}')
    assert(not ok and err:find('"#/dependencies/a/1" must be a property name (a string)', 1, true), err)
  )lua");
  // A chain of same-value sub-schemas too long for the validator's recursion.
  std::string chain = "{\"definitions\": {";
  for (int i = 0; i < 150; ++i) chain += "\"d" + std::to_string(i) + "\": {\"allOf\": [{\"$ref\": \"#/definitions/d" + std::to_string(i + 1) + "\"}]}, ";
  chain += "\"d150\": {}}, \"$ref\": \"#/definitions/d0\"}";
  lua_pushlstring(L, chain.data(), chain.size());
  lua_setglobal(L, "schema");
  EXPECT_NE(RunError("json.SchemaDocument(schema)").find("sub-schemas for the same value nest deeper than 100"), std::string::npos);
  // A reference to the whole schema from inside it is recursion, not a loop.
  Run(R"lua(
    local v = json.SchemaValidator(json.SchemaDocument('{"properties": {"next": {"$ref": "#"}}, "required": ["v"]}'))
    assert(v:validate('{"v": 1, "next": {"v": 2, "next": {"v": 3}}}'))
    assert(not v:validate('{"v": 1, "next": {"next": {"v": 3}}}'))
    local remote = json.SchemaValidator(json.SchemaDocument('{"items": {"$ref": "other.json#/x"}}'))
    assert(remote:validate("[1, 2]"), "a reference to another document is not followed")
  )lua");
}

}  // namespace
}  // namespace quen::lua::testing
