// "pb.buffer", "pb.slice", pb.pack, pb.unpack and pb.typefmt: the wire format value by value, with
// the format letters of the public lua-protobuf module.
#include <string>

#include "tests/lua_modules/lua_fixture.h"

namespace quen::lua::testing {
namespace {

class WireTest : public LuaTest {
 protected:
  WireTest() {
    Run(R"lua(
      pb = require "pb"
      buffer = require "pb.buffer"
      slice = require "pb.slice"
      hex, unhex = pb.tohex, pb.fromhex
      -- The values unpack gives, joined: "1,nil,x".
      function joined(...)
        local out = {}
        for i = 1, select("#", ...) do out[i] = tostring((select(i, ...))) end
        return table.concat(out, ",")
      end
    )lua",
        "prelude");
  }
};

struct Packing {
  const char* fmt;
  const char* args;  // Lua expressions after the format
  const char* hex;
};

TEST_F(WireTest, PackWritesEachFormatLetter) {
  const Packing cases[] = {
      {"v", "1", "01"},
      {"v", "300", "AC 02"},
      {"v", "-1", "FF FF FF FF FF FF FF FF FF 01"},
      {"d", "1", "01 00 00 00"},
      {"q", "'#0x0102030405060708'", "08 07 06 05 04 03 02 01"},
      {"s", "'hi'", "02 68 69"},
      {"s", "buffer.new('ab')", "02 61 62"},
      {"c", "'hi'", "68 69"},
      {"b", "true", "01"},
      {"b", "false", "00"},
      {"f", "1.0", "00 00 80 3F"},
      {"F", "-2.5", "00 00 00 00 00 00 04 C0"},
      {"i", "-1", "FF FF FF FF FF FF FF FF FF 01"},
      {"i", "0xFFFFFFFF", "FF FF FF FF FF FF FF FF FF 01"},
      {"j", "-1", "01"},
      {"j", "1", "02"},
      {"u", "-1", "FF FF FF FF 0F"},
      {"x", "0xFFFFFFFF", "FF FF FF FF"},
      {"y", "-2", "FE FF FF FF"},
      {"I", "math.mininteger", "80 80 80 80 80 80 80 80 80 01"},
      {"J", "-1", "01"},
      {"U", "'#18446744073709551615'", "FF FF FF FF FF FF FF FF FF 01"},
      {"X", "1", "01 00 00 00 00 00 00 00"},
      {"Y", "-1", "FF FF FF FF FF FF FF FF"},
      {"v(vv)s", "8, 1, 2, 'x'", "08 02 01 02 01 78"},
      {"((v))", "1", "02 01 01"},
      {"v v", "1, 2", "01 02"},
      {"", "", ""},
  };
  for (const Packing& c : cases) {
    SCOPED_TRACE(std::string(c.fmt) + " " + c.args);
    std::string args = *c.args ? std::string(", ") + c.args : "";
    EXPECT_EQ(Eval("return hex(pb.pack('" + std::string(c.fmt) + "'" + args + "))"), c.hex);
    EXPECT_EQ(Eval("return buffer.new():pack('" + std::string(c.fmt) + "'" + args + "):tohex()"), c.hex);
  }
  Run(R"lua(
    eq(#pb.pack("(c)", string.rep("a", 200)), 202, "a run of 200 bytes takes a two-byte length")
    eq(hex(pb.pack("(c)", string.rep("a", 200)):sub(1, 2)), "C8 01")
    -- '#': the bytes from a position on become one length-delimited value.
    local b = buffer.new()
    b:pack("v", 10)
    local mark = #b + 1
    b:pack("vv", 1, 2)
    eq(b:pack("#", mark):tohex(), "0A 02 01 02")
    eq(buffer.new("xy"):pack("#", 1):tohex(), "02 78 79")
  )lua");
}

struct BadPack {
  const char* fmt;
  const char* args;
  const char* words;
};

TEST_F(WireTest, PackRefusesFormatsThatDoNotMatchTheirArguments) {
  const BadPack cases[] = {
      {"v", "'x'", "pb.pack: bad argument #2 for format 'v' (integer expected, got string)"},
      {"vv", "1", "bad argument #3 for format 'v' (integer expected, got no value)"},
      {"i", "1 << 40", "bad argument #2 for format 'i' (integer 1099511627776 out of 32-bit range)"},
      {"d", "-1 << 33", "out of 32-bit range"},
      {"b", "{}", "bad argument #2 for format 'b' (boolean expected, got table)"},
      {"f", "'x'", "number expected, got string"},
      {"s", "{}", "string expected, got table"},
      {"z", "", "pb.pack: invalid format 'z' at position 1 of \"z\""},
      {"(v", "1", "unclosed '('"},
      {"v)", "1", "unmatched ')'"},
      {"#", "5", "bad argument #2 for format '#' (position 5 outside the buffer of 0 bytes)"},
      {"(#)", "1", "'#' inside an open '('"},
  };
  for (const BadPack& c : cases) {
    SCOPED_TRACE(c.fmt);
    std::string args = *c.args ? std::string(", ") + c.args : "";
    std::string error = RunError("pb.pack('" + std::string(c.fmt) + "'" + args + ")");
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
  }
  Run(R"lua(
    local b = buffer.new("ab")
    fails("invalid format 'z'", b.pack, b, "vvz", 1, 2)
    eq(b:result(), "ab", "a failed pack leaves the buffer as it was")
    fails("bad argument #4 for format 'v'", b.pack, b, "vv", 1, "x")
    eq(b:result(), "ab")
  )lua");
}

struct Unpacking {
  const char* hex;
  const char* fmt;
  const char* args;
  const char* values;  // joined with ","
};

TEST_F(WireTest, UnpackReadsEachFormatLetter) {
  const Unpacking cases[] = {
      {"01", "v", "", "1"},
      {"AC 02", "v", "", "300"},
      {"FF FF FF FF FF FF FF FF FF 01", "v", "", "-1"},
      {"FF FF FF FF 0F", "i", "", "-1"},
      {"FF FF FF FF 0F", "u", "", "4294967295"},
      {"03", "j", "", "-2"},
      {"01", "J", "", "-1"},
      {"80 80 80 80 80 80 80 80 80 01", "I", "", "-9223372036854775808"},
      {"01 00 00 00", "d", "", "1"},
      {"FF FF FF FF", "x", "", "4294967295"},
      {"FE FF FF FF", "y", "", "-2"},
      {"FF FF FF FF FF FF FF FF", "Y", "", "-1"},
      {"FF FF FF FF FF FF FF FF", "X", "", "-1"},
      {"00 00 80 3F", "f", "", "1.0"},
      {"00 00 00 00 00 00 04 C0", "F", "", "-2.5"},
      {"02 68 69", "s", "", "hi"},
      {"68 69 6A", "c", "2", "hi"},
      {"68", "c", "0", ""},
      {"01 00", "bb", "", "true,false"},
      {"01 02", "v@v", "", "1,2,2"},
      {"01 02", "v*v", "1", "1,1"},
      {"01 02 03", "+v", "2", "3"},
      {"01 02", "v+v", "-1", "1,1"},
      {"01", "vv", "", "1,nil"},
      {"", "v", "", "nil"},
      {"", "@", "", "1"},
  };
  for (const Unpacking& c : cases) {
    SCOPED_TRACE(std::string(c.hex) + " " + c.fmt);
    std::string args = *c.args ? std::string(", ") + c.args : "";
    std::string call = "unhex('" + std::string(c.hex) + "'), '" + c.fmt + "'" + args;
    EXPECT_EQ(Eval("return joined(pb.unpack(" + call + "))"), c.values);
    EXPECT_EQ(Eval("local s = slice.new(unhex('" + std::string(c.hex) + "')) return joined(s:unpack('" + c.fmt + "'" + args + "))"),
              c.values);
  }
  Run(R"lua(
    pb.option "int64_as_string"
    eq(pb.unpack(unhex("FF FF FF FF FF FF FF FF"), "X"), "#18446744073709551615", "64-bit values follow the int64 option")
    eq(pb.unpack(unhex("01"), "v"), 1)
    pb.option "int64_as_number"
    eq(pb.unpack(buffer.new("\5"), "v"), 5, "a buffer is data")
    local s = slice.new("\1\2")
    s:unpack("v")
    eq(pb.unpack(s, "v"), 2, "a slice is what is left in its view")
  )lua");
}

TEST_F(WireTest, UnpackOfBadBytesRaisesAndLeavesTheCursor) {
  const Unpacking cases[] = {
      {"80", "v", "", "pb.slice.unpack: truncated varint at position 1 (format 'v')"},
      {"01 80 80", "vv", "", "truncated varint at position 2 (format 'v')"},
      {"FF FF FF FF FF FF FF FF FF FF 01", "v", "", "overlong varint at position 1 (format 'v')"},
      {"05 61", "s", "", "truncated length-delimited value at position 1 (format 's')"},
      {"01 02", "d", "", "truncated fixed32 at position 1 (format 'd')"},
      {"01", "q", "", "truncated fixed64 at position 1 (format 'q')"},
      {"61", "c", "5", "truncated bytes at position 1 (format 'c')"},
      {"61", "c", "'x'", "bad argument #3 for format 'c' (count expected, got string)"},
      {"01", "*", "5", "bad argument #3 for format '*' (position 5 outside the view of 1 bytes)"},
      {"01", "+", "-2", "position -1 outside the view"},
      {"01", "vz", "", "invalid format 'z' at position 2"},
  };
  for (const Unpacking& c : cases) {
    SCOPED_TRACE(std::string(c.hex) + " " + c.fmt);
    std::string args = *c.args ? std::string(", ") + c.args : "";
    std::string error = RunError("local s = slice.new(unhex('" + std::string(c.hex) + "')) s:unpack('" + c.fmt + "'" + args + ")");
    EXPECT_NE(error.find(c.values), std::string::npos) << error;
  }
  Run(R"lua(
    local s = slice.new(unhex("01 02 80"))
    eq(s:unpack("v"), 1)
    fails("truncated varint at position 3", s.unpack, s, "vv")
    eq(s:unpack("@"), 2, "the cursor stays where the failed call found it")
    fails("truncated varint", pb.unpack, unhex("80"), "v")
  )lua");
}

TEST_F(WireTest, SlicesEnterLeaveAndReport) {
  Run(R"lua(
    -- field 1: 150; field 2: a message {field 1: "hi"}; field 3: fixed32 1
    local data = unhex("08 96 01 12 04 0A 02 68 69 1D 01 00 00 00")
    local s = slice.new(data)
    eq(#s, 14) eq(s:level(), 1)
    eq(joined(s:unpack("vv")), "8,150")
    eq(s:unpack("v"), 18)
    eq(s:enter(), s, "enter returns the slice")
    eq(s:level(), 2) eq(#s, 4)
    eq(joined(s:level(2)), "6,6,9", "cursor, first and last byte of the view")
    eq(joined(s:level(1)), "10,1,14", "the outer view's cursor is past the value")
    eq(joined(s:unpack("vs")), "10,hi") eq(#s, 0)
    eq(s:unpack("v"), nil, "the end of the view")
    local self, level = s:leave()
    eq(self, s) eq(level, 1, "leave returns the slice and the level left")
    eq(joined(s:unpack("vd")), "29,1")
    eq(s:leave(), s, "the first view always stays") eq(s:level(), 1)

    -- A view by position: leaving it does not move the cursor.
    s = slice.new(data)
    s:unpack("v")
    s:enter(4, 9)
    eq(hex(s:result()), "12 04 0A 02 68 69") eq(s:unpack("@"), 1, "positions count from the view")
    eq(hex(s:result(2, 3)), "04 0A") eq(s:tohex(2, 3), "04 0A") eq(s:tohex(), "12 04 0A 02 68 69")
    s:leave()
    eq(s:unpack("@"), 2) eq(hex(s:result(-2)), "00 00")
    eq(s:level(5), nil)

    -- Views of strings, of parts of strings, of slices and of buffers.
    eq(#slice.new(data, 4, 9), 6) eq(#slice.new(data, -5), 5) eq(#slice.new(data, 20), 0)
    local inner = slice.new(s)
    eq(#inner, 13, "a slice of a slice starts at its cursor")
    local b = buffer.new("\5\6")
    local from_buffer = slice.new(b)
    b:reset()
    eq(joined(from_buffer:unpack("vv")), "5,6", "a slice of a buffer keeps its own copy")
    eq(s:reset(data, 1, 3), s) eq(joined(s:unpack("vv")), "8,150") eq(s:unpack("v"), nil)
    s:reset()
    eq(#s, 0) eq(s:unpack("v"), nil)
    s = slice.new(data)
    s:delete()
    eq(#s, 0)

    -- enter() needs a whole length-delimited value.
    s = slice.new(unhex("05 01"))
    fails("pb.slice.enter: truncated length-delimited value at position 1", s.enter, s)
    eq(#s, 2)
    s = slice.new("")
    fails("no value to enter", s.enter, s)
    fails("bad argument #2", s.enter, s, "x")

    -- The data stays alive as long as the slice.
    s = slice.new(string.rep("\1", 64) .. "\2")
    collectgarbage() collectgarbage()
    eq(s:unpack("+v", 64), 2)
  )lua");
}

TEST_F(WireTest, BuffersResultResetAndCount) {
  Run(R"lua(
    local b = buffer.new("ab", 12, buffer.new("cd"), slice.new("ef"))
    eq(b:result(), "ab12cdef") eq(#b, 8)
    eq(b:tohex(1, 2), "61 62") eq(b:result(-2), "ef") eq(b:result(3, 4), "12") eq(b:result(5, 1), "")
    eq(b:reset(), b) eq(#b, 0)
    eq(b:reset("x", "y"):result(), "xy")
    b:reset(b, "z")
    eq(b:result(), "xyz", "reset from its own content")
    b:pack("s", b)
    eq(b:result(), "xyz\3xyz", "packed into itself")
    b:delete()
    eq(#b, 0) eq(b:result(), "") eq(b:tohex(), "")
    assert(tostring(b):find("^pb.Buffer: "))
    fails("bad argument #2", buffer.new, {})
    fails("pb.Buffer expected", buffer.result, {})
  )lua");
}

TEST_F(WireTest, TypefmtMapsTypeNamesAndLetters) {
  const std::pair<const char*, const char*> cases[] = {
      {"int32", "i"},   {"uint32", "u"},   {"sint32", "j"},  {"fixed32", "x"}, {"sfixed32", "y"}, {"int64", "I"},
      {"uint64", "U"},  {"sint64", "J"},   {"fixed64", "X"}, {"sfixed64", "Y"}, {"float", "f"},   {"double", "F"},
      {"bool", "b"},    {"string", "s"},   {"bytes", "s"},   {"message", "s"},  {"enum", "v"},
      {"i", "int32"},   {"J", "sint64"},   {"F", "double"},  {"b", "bool"},
      {".google.protobuf.FileDescriptorSet", "s"},             {".google.protobuf.FieldDescriptorProto.Type", "v"},
      {"nosuch", "(nil)"}, {"v", "(nil)"},
  };
  Run("require 'protoc'");
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Eval(std::string("return pb.typefmt('") + name + "')"), want);
  }
}

}  // namespace
}  // namespace quen::lua::testing
