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
      {"CommonLongList", "", "m.value == nil"},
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
      function fails(pattern, f, ...)
        local ok, err = pcall(f, ...)
        if ok then error("no error, wanted one matching " .. pattern, 2) end
        if not tostring(err):find(pattern, 1, true) then error("error '" .. tostring(err) .. "' lacks '" .. pattern .. "'", 2) end
      end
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
    assert(pb.type("legacy.Settings") and pb.type("sample.Item"), "the import is loaded too")
    assert(p:load('syntax = "proto3"; import "sample.proto"; message UsesItem { sample.Item item = 1; }'),
           "an import already loaded is taken from the state")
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

}  // namespace
}  // namespace quen::lua::testing
