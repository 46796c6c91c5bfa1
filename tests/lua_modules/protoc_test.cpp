// The "protoc" module, and the common wire messages as the scripts encode and decode them,
// checked byte for byte and against the protoc tool itself.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/lua_modules/lua_fixture.h"

namespace quen::lua::testing {
namespace {

namespace fs = std::filesystem;

class CommonProtoTest : public LuaTest {
 protected:
  CommonProtoTest() {
    Run(R"lua(
      pb = require "pb"
      local protoc = require "protoc"
      protoc:addpath(SOURCE_DIR .. "/src/net/proto")
      assert(protoc:loadfile("common.proto"))
    )lua");
  }
};

struct Encoding {
  const char* type;
  const char* table;
  const char* hex;
};

TEST_F(CommonProtoTest, MessagesEncodeToTheExpectedBytes) {
  const Encoding cases[] = {
      {"CommonInteger", "{value = 0}", ""},
      {"CommonInteger", "{}", ""},
      {"CommonInteger", "{value = 1}", "08 01"},
      {"CommonInteger", "{value = -1}", "08 FF FF FF FF FF FF FF FF FF 01"},
      {"CommonLong", "{value = -1}", "08 FF FF FF FF FF FF FF FF FF 01"},
      {"CommonLong", "{value = '#9007199254740993'}", "08 81 80 80 80 80 80 80 10"},
      {"CommonLong", "{value = 0}", ""},
      {"CommonLongList", "{value = {1, 300}}", "0A 03 01 AC 02"},
      {"CommonLongList", "{value = {}}", ""},
      {"CommonIntegerList", "{value = {-1}}", "0A 0A FF FF FF FF FF FF FF FF FF 01"},
      {"CommonString", "{value = ''}", ""},
      {"CommonString", "{value = 'hi'}", "0A 02 68 69"},
      {"CommonBoolean", "{value = false}", ""},
      {"CommonBoolean", "{value = true}", "08 01"},
      {"WorldMessage", "{name = 'abc'}", "2A 03 61 62 63"},
      {"WorldMessage", "{type = 1, subId = 2, bonusLevel = 3, chip = 4, name = 'n', faceId = 6}",
       "08 01 10 02 18 03 20 04 2A 01 6E 30 06"},
      {"CommonBonusList", "{bonus = {{item = 'a', changeValue = 1, finalValue = 2}, {}}}",
       "0A 07 0A 01 61 10 01 18 02 0A 00"},
      {"CommonLongValueChange", "{changeValue = -2, finalValue = 5}", "08 FE FF FF FF FF FF FF FF FF 01 10 05"},
      {"IntegerKeyValue", "{key = 3, value = 4}", "08 03 10 04"},
  };
  for (const Encoding& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.table);
    EXPECT_EQ(Eval("return pb.tohex(pb.encode('" + std::string(c.type) + "', " + c.table + "))"), c.hex);
  }
}

struct Decoding {
  const char* type;
  const char* hex;
  const char* check;  // a Lua expression over the decoded message `m`
};

TEST_F(CommonProtoTest, BytesDecodeToTheExpectedTables) {
  const Decoding cases[] = {
      {"CommonIntegerList", "08 05 08 06", "#m.value == 2 and m.value[1] == 5 and m.value[2] == 6"},
      {"CommonIntegerList", "0A 02 05 06", "#m.value == 2 and m.value[1] == 5 and m.value[2] == 6"},
      {"CommonIntegerList", "08 05 0A 02 06 07", "#m.value == 3 and m.value[3] == 7"},
      {"CommonLongList", "", "#m.value == 0"},
      {"CommonInteger", "", "m.value == 0"},
      {"CommonString", "", "m.value == ''"},
      {"CommonBoolean", "", "m.value == false"},
      {"CommonInteger", "08 FF FF FF FF FF FF FF FF FF 01", "m.value == -1"},
      {"CommonInteger", "08 01 08 02", "m.value == 2"},
      {"CommonLong", "08 81 80 80 80 80 80 80 10", "m.value == 9007199254740993"},
      {"WorldMessage", "2A 03 61 62 63", "m.name == 'abc' and m.chip == 0 and m.type == 0"},
      // Unknown fields of every wire type are skipped: varint, fixed64, length, group, fixed32.
      {"WorldMessage", "58 05 2A 01 61 61 01 02 03 04 05 06 07 08 62 02 00 00 6B 08 01 6C 6D 01 02 03 04 30 07",
       "m.name == 'a' and m.faceId == 7"},
      {"CommonBonusList", "0A 03 0A 01 61 0A 02 10 05", "#m.bonus == 2 and m.bonus[1].item == 'a' and m.bonus[2].changeValue == 5 and m.bonus[2].item == ''"},
  };
  for (const Decoding& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.hex);
    EXPECT_EQ(Eval("local m = pb.decode('" + std::string(c.type) + "', pb.fromhex('" + c.hex + "')) return tostring(" +
                   c.check + ")"),
              "true");
  }
}

// Runs protoc with the common schema; false when it could not run or failed.
bool RunProtoc(const std::string& mode, const fs::path& in, const fs::path& out) {
  std::string command = std::string(QUEN_PROTOC) + " " + mode + " -I" + SourcePath("src/net/proto") +
                        " common.proto < " + in.string() + " > " + out.string();
  return std::system(command.c_str()) == 0;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

struct RoundTrip {
  const char* type;
  const char* text;   // protobuf text format
  const char* table;  // the same message as a Lua table
};

TEST_F(CommonProtoTest, AgreesWithProtocBothWays) {
  const RoundTrip cases[] = {
      {"CommonInteger", "value: -7", "{value = -7}"},
      {"CommonLong", "value: -9007199254740993", "{value = '#-9007199254740993'}"},
      {"CommonLongList", "value: 1 value: 300 value: -1", "{value = {1, 300, -1}}"},
      {"CommonIntegerList", "value: 2147483647 value: -2147483648", "{value = {2147483647, -2147483648}}"},
      {"CommonString", "value: \"h\\303\\251\"", "{value = 'h\\u{e9}'}"},
      {"CommonBoolean", "value: true", "{value = true}"},
      {"CommonBonusList", "bonus { item: \"x\" changeValue: 5 finalValue: 9 } bonus { finalValue: -1 }",
       "{bonus = {{item = 'x', changeValue = 5, finalValue = 9}, {finalValue = -1}}}"},
      {"WorldMessage", "type: 1 subId: 2 bonusLevel: 3 chip: 1000000000000 name: \"Ann\" faceId: 42",
       "{type = 1, subId = 2, bonusLevel = 3, chip = 1000000000000, name = 'Ann', faceId = 42}"},
  };
  fs::path dir = fs::path(::testing::TempDir()) / "quen_protoc_round_trip";
  fs::create_directories(dir);
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.type);
    std::string type = c.type;
    WriteAll(dir / "in.txt", c.text);
    ASSERT_TRUE(RunProtoc("--encode=" + type, dir / "in.txt", dir / "out.bin"));
    std::string from_protoc = ReadAll(dir / "out.bin");

    lua_pushlstring(L, from_protoc.data(), from_protoc.size());
    lua_setglobal(L, "from_protoc");
    // Ours encodes to protoc's bytes, and reads protoc's bytes back to the same message.
    EXPECT_EQ(Eval("return pb.tohex(pb.encode('" + type + "', " + c.table + "))"),
              Eval("return pb.tohex(from_protoc)"));
    EXPECT_EQ(Eval("return pb.tohex(pb.encode('" + type + "', pb.decode('" + type + "', from_protoc)))"),
              Eval("return pb.tohex(from_protoc)"));

    std::string ours = Eval("return pb.encode('" + type + "', " + c.table + ")");
    WriteAll(dir / "ours.bin", ours);
    ASSERT_TRUE(RunProtoc("--decode=" + type, dir / "ours.bin", dir / "decoded.txt"));
    WriteAll(dir / "expected.bin", from_protoc);
    ASSERT_TRUE(RunProtoc("--decode=" + type, dir / "expected.bin", dir / "expected.txt"));
    EXPECT_EQ(ReadAll(dir / "decoded.txt"), ReadAll(dir / "expected.txt"));
  }
  fs::remove_all(dir);
}

class ProtocTest : public LuaTest {
 protected:
  ProtocTest() {
    Run(R"lua(
      pb = require "pb"
      protoc = require "protoc"
      DATA = SOURCE_DIR .. "/tests/lua_modules/data"
    )lua");
  }
};

TEST_F(ProtocTest, LoadsTextAndResolvesImportsAgainstTheIncludePath) {
  Run(R"lua(
    assert(protoc:load [[
      message Phone { optional string name = 1; optional int64 phonenumber = 2; }
      message Person { optional string name = 1; optional int32 age = 2; repeated Phone contacts = 4; }
    ]])
    local bytes = pb.encode("Person", {name = "ilse", age = 18, contacts = {{name = "alice", phonenumber = 12312341234}}})
    assert(pb.decode("Person", bytes).contacts[1].phonenumber == 12312341234)

    local p = protoc.new()
    fails('cannot find import "sample.proto"', p.loadfile, p, DATA .. "/legacy.proto")
    p:addpath(DATA)
    assert(p:loadfile("legacy.proto"))
    assert(pb.type("legacy.Settings"), "the file's own types are registered")
    assert(pb.type("sample.Item") == nil, "its import's are not")
    assert(pb.decode("legacy.Settings", pb.encode("legacy.Settings", {item = {name = "i"}})).item.name == "i",
           "fields of the imported types work all the same")
    assert(p:load('syntax = "proto3"; import "sample.proto"; message UsesItem { sample.Item item = 1; }'),
           "an import already loaded is taken from the state")
    assert(pb.type("sample.Item") == nil)
    p.include_imports = true
    assert(p:loadfile("legacy.proto"))
    assert(pb.type("sample.Item"), "with include_imports, imported types are registered too")
    assert(pb.decode("UsesItem", pb.encode("UsesItem", {item = {name = "i"}})).item.name == "i")
    assert(p:load('syntax = "proto3"; import "google/protobuf/timestamp.proto"; message Stamped { google.protobuf.Timestamp at = 1; }'),
           "well-known types come with libprotobuf")
    assert(pb.decode("Stamped", pb.encode("Stamped", {at = {seconds = 5}})).at.seconds == 5)
  )lua");
}

TEST_F(ProtocTest, CompileAndParseGiveTheDescriptor) {
  Run(R"lua(
    local p = protoc.new()
    p:addpath(DATA)
    local set = p:compile('syntax = "proto3"; package demo; message M { int32 a = 1; repeated string b = 2; }', "m.proto")
    assert(pb.type("demo.M") == nil, "compile does not load")
    assert(protoc.new():load('syntax = "proto2"; import "google/protobuf/descriptor.proto";', "wants_descriptor.proto"))
    local function names(bytes)
      local out = {}
      for _, f in ipairs(pb.decode("google.protobuf.FileDescriptorSet", bytes).file) do out[#out + 1] = f.name end
      return table.concat(out, " ")
    end
    assert(names(set) == "m.proto", names(set))
    assert(pb.load(set))
    assert(pb.type("demo.M"))
    p.include_imports = true
    assert(names(p:compilefile("legacy.proto")) == "sample.proto legacy.proto", "include_imports adds the imports")

    local t = p:parse('syntax = "proto3"; package demo; message N { int64 x = 3; } enum E { A = 0; }', "n.proto")
    assert(t.name == "n.proto" and t.package == "demo" and t.syntax == "proto3")
    assert(t.message_type[1].name == "N" and t.message_type[1].field[1].number == 3)
    assert(t.message_type[1].field[1].type == "TYPE_INT64")
    assert(t.enum_type[1].value[1].name == "A")
  )lua");
}

TEST_F(ProtocTest, BadSchemasRaiseErrorsWithTheirPlace) {
  Run(R"lua(
    local p = protoc.new()
    fails("bad.proto:1:", p.load, p, "message { }", "bad.proto")
    fails("bad.proto:2:", p.load, p, "syntax = 'proto3';\nmessage M { int32 a = ; }", "bad.proto")
    fails('"Missing" is not defined', p.load, p, "syntax = 'proto3'; message M { Missing m = 1; }", "undef.proto")
    fails("leaves the include path", p.load, p, 'import "../secret.proto";', "escape.proto")
    fails("leaves the include path", p.load, p, 'import "/etc/x.proto";', "escape.proto")
    fails("cannot open nowhere.proto", p.loadfile, p, "nowhere.proto")
    fails("bad argument #2", p.load, p, nil)
    assert(pb.type("M") == nil, "nothing half-loaded")
  )lua");
}

class ProtocScript : public ProtocTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ProtocScript, Runs) { Run(GetParam().code, GetParam().name); }

const ScriptCase kProtocScripts[] = {
    {"reload_loads_the_descriptor_types", R"lua(
      assert(select(3, pb.type(".google.protobuf.FileDescriptorSet")) == "message", "require made them known")
      pb.state(nil)
      assert(pb.type(".google.protobuf.FileDescriptorSet") == nil)
      assert(protoc.reload() == true)
      local set = protoc.new():compile('syntax = "proto3"; package r; message R { repeated int64 a = 1; }', "r.proto")
      local t = pb.decode(".google.protobuf.FileDescriptorSet", set)
      local f = t.file[1]
      assert(f.name == "r.proto" and f.package == "r" and f.message_type[1].field[1].label == "LABEL_REPEATED")
      assert(pb.encode(".google.protobuf.FileDescriptorSet", t) == set, "and encode back to the same bytes")
      assert(protoc.reload(), "a second time changes nothing")
    )lua"},
    {"unknown_import", R"lua(
      local p = protoc.new()
      local text = 'import "missing.proto"; message A { optional int32 x = 1; }'
      fails('cannot find import "missing.proto"', p.load, p, text, "a.proto")
      p.unknown_import = true
      assert(p:load(text, "a.proto"), "true: a missing import is an empty file")
      local q = protoc.new()
      q.unknown_import = "^opt_"
      assert(q:load('import "opt_x.proto"; message B { optional int32 x = 1; }', "b.proto"), "a pattern the name matches")
      fails('cannot find import "req.proto"', q.load, q, 'import "req.proto";', "c.proto")
      local r = protoc.new()
      local asked
      function r:unknown_import(name)
        asked = name
        return self:parse('syntax = "proto3"; package ext; message Given { int32 v = 1; }', "given.proto")
      end
      assert(r:load('syntax = "proto3"; import "wanted.proto"; message C { ext.Given g = 1; }', "c2.proto"))
      assert(asked == "wanted.proto")
      assert(pb.decode("C", pb.encode("C", {g = {v = 7}})).g.v == 7, "a function gives the file's descriptor table")
      r.unknown_import = function() return nil end
      fails('cannot find import "none.proto"', r.load, r, 'import "none.proto";', "c3.proto")
      r.unknown_import = function() error("no imports today") end
      fails("unknown_import failed: ", r.load, r, 'import "other.proto";', "c4.proto")
      fails("no imports today", r.load, r, 'import "other.proto";', "c4.proto")
      local old = protoc.new()
      old.unknown_module = true
      assert(old:load('import "gone.proto";', "d.proto"), "the hook's older name works too")
    )lua"},
    {"unknown_type", R"lua(
      local p = protoc.new()
      local text = 'syntax = "proto3"; message M { Missing m = 1; int32 n = 2; }'
      fails('"Missing" is not defined', p.load, p, text, "m.proto")
      p.unknown_type = true
      assert(p:load(text, "m.proto"))
      local m = pb.decode("M", pb.encode("M", {m = {}, n = 3}))
      assert(m.n == 3 and type(m.m) == "table", "true: the unknown type is an empty message")
      assert(select(3, pb.field("M", "m")) == ".Missing")
      local set = pb.decode(".google.protobuf.FileDescriptorSet", p:compile(text, "m.proto"))
      assert(#set.file == 2 and set.file[2].name == "m.proto", "compile puts the made-up type in front")
      local q = protoc.new()
      q.unknown_type = "^Ext"
      assert(q:load('syntax = "proto3"; package z; message N { ExtThing t = 1; }', "n.proto"))
      assert(pb.type("z.ExtThing"), "made up in the file's package")
      fails("o.proto: unknown type 'Other' for field 'O.o'", q.load, q, 'syntax = "proto3"; message O { Other o = 1; }', "o.proto")
      protoc:addpath(DATA)
      assert(protoc:loadfile("sample.proto"))
      local r = protoc.new()
      function r:unknown_type(name) if name == "Shade" then return ".sample.Color", "enum" end end
      assert(r:load('syntax = "proto3"; message S { Shade shade = 1; }', "s.proto"))
      assert(pb.decode("S", pb.encode("S", {shade = "RED"})).shade == "RED", "a function names the type and its kind")
      fails("unknown type 'Nope'", r.load, r, 'syntax = "proto3"; message T { Nope n = 1; }', "t.proto")
      function r:unknown_type() return ".no.Where", "message" end
      fails('".no.Where" is not defined', r.load, r, 'syntax = "proto3"; message U { Nope n = 1; }', "u.proto")
    )lua"},
    {"loaded", R"lua(
      local p = protoc.new()
      p:addpath(DATA)
      assert(p:load('syntax = "proto3"; package lo; message A { int32 x = 1; }', "lo_a.proto"))
      assert(p.loaded["lo_a.proto"].message_type[1].name == "A", "each parsed file is kept as its descriptor table")
      assert(p:compile('syntax = "proto3"; import "sample.proto"; message B { sample.Item i = 1; }', "lo_b.proto"))
      assert(p.loaded["lo_b.proto"] and p.loaded["sample.proto"], "compiled files and the imports read from disk too")
      local q = protoc.new()
      q.loaded["virtual.proto"] = q:parse('syntax = "proto3"; package v; message V { int32 y = 1; }', "virtual.proto")
      assert(q:load('syntax = "proto3"; import "virtual.proto"; message W { v.V v = 1; }', "w.proto"),
             "imports are found among them")
      assert(pb.decode("W", pb.encode("W", {v = {y = 2}})).v.y == 2)
      q.loaded["broken.proto"] = {message_type = {{field = {{number = "x"}}}}}
      fails('FileDescriptorProto for "broken.proto"', q.load, q, 'import "broken.proto";', "x.proto")
    )lua"},
    {"proto3_optional", R"lua(
      local p = protoc.new()
      assert(p:load('syntax = "proto3"; message P { optional int32 x = 1; }', "p.proto"), "accepted by default")
      assert(pb.encode("P", {x = 0}) == "\8\0", "and it keeps presence")
      p.proto3_optional = false
      fails("q.proto: field 'Q.x': proto3 disallow 'optional' label", p.load, p,
            'syntax = "proto3"; message Q { optional int32 x = 1; }', "q.proto")
    )lua"},
};

INSTANTIATE_TEST_SUITE_P(Protoc, ProtocScript, ::testing::ValuesIn(kProtocScripts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quen::lua::testing
