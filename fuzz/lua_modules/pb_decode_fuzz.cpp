// Feeds arbitrary bytes to pb.decode. The first byte picks the message type, the second the
// decoding options; the rest is the payload. Whatever decodes must encode again, and encoding
// what that decodes to must give as many bytes: a table the decoder builds is always one the
// encoder takes.
//
// A first byte of 0xF0 or more reads the payload with a pb.slice instead, the second byte
// choosing the format letters and when to enter and leave length-delimited values. A read may
// fail only with the slice's own error, leaving its cursor; whatever it reads packs again with
// the same letter and reads back the same.
#include <cstdint>
#include <string>

#include <lua.hpp>

#include "fuzz/lua_modules/fuzz_lua.h"

namespace {

constexpr const char* kSetup = R"lua(
pb = require "pb"
local protoc = require "protoc"
assert(protoc:load([[
  syntax = "proto3";
  package f;
  enum Color { NONE = 0; RED = 1; }
  message Scalars {
    int32 i32 = 1; int64 i64 = 2; uint32 u32 = 3; uint64 u64 = 4; sint32 s32 = 5; sint64 s64 = 6;
    fixed32 f32 = 7; fixed64 f64 = 8; sfixed32 sf32 = 9; sfixed64 sf64 = 10; float fl = 11;
    double db = 12; bool b = 13; string str = 14; bytes raw = 15; Color color = 16;
  }
  message Bag {
    repeated int32 nums = 1; repeated sint64 zigs = 2; repeated double reals = 3;
    repeated string words = 4; repeated Scalars items = 5; map<string, int32> counts = 6;
    map<int64, Bag> nested = 7; repeated Color colors = 8; Bag child = 9;
    oneof choice { string label = 10; int32 code = 11; }
    optional int32 maybe = 12;
  }
]], "fuzz3.proto"))
assert(protoc:load([[
  syntax = "proto2";
  package g;
  enum Mode { FAST = 1; SLOW = 2; }
  message Old {
    optional int32 level = 1 [default = 7]; optional Mode mode = 2 [default = SLOW];
    repeated int32 packed = 3 [packed = true]; repeated int32 plain = 4; optional string text = 5;
    optional Old next = 6; optional group G = 7 { optional int32 x = 8; }
  }
]], "fuzz2.proto"))
TYPES = {"f.Scalars", "f.Bag", "g.Old"}
OPTIONS = {
  {"int64_as_number", "int64_as_string", "int64_as_hexstring", "int64_as_number"},
  {"auto_default_values", "use_default_values", "no_default_values", "use_default_metatable"},
  {"enum_as_name", "enum_as_value"},
  {"no_decode_default_array", "decode_default_array"},
  {"no_decode_default_message", "decode_default_message"},
}
local slice = require "pb.slice"
LETTERS = "vdqscbfFijuxyIJUXY"
function check_slice(seed, data)
  local s = slice.new(data)
  local k = seed
  for _ = 1, 256 do
    k = (k * 73 + 41) % 257
    if k % 11 == 0 and #s > 0 then
      local before = s:unpack("@")
      if not pcall(s.enter, s) then assert(s:unpack("@") == before, "a failed enter moved the cursor") end
    end
    local i = k % #LETTERS + 1
    local letter = LETTERS:sub(i, i)
    local before = s:unpack("@")
    local ok, v = pcall(s.unpack, s, letter, k % 5)
    if not ok then
      assert(type(v) == "string" and v:find("pb.slice.unpack: ", 1, true), tostring(v))
      assert(s:unpack("@") == before, "a failed unpack moved the cursor")
      return
    end
    if v == nil then
      if s:level() == 1 then return end
      s:leave()
    elseif v == v then  -- (a NaN reads back as a NaN, which is never equal)
      local count = letter == "c" and #v or nil
      assert(pb.unpack(pb.pack(letter, v), letter, count) == v, "packs and reads back the same")
    end
  end
end

function check(kind, flags, data)
  if kind >= 0xF0 then return check_slice(flags, data) end
  local name = TYPES[kind % #TYPES + 1]
  local shift = flags
  for _, choices in ipairs(OPTIONS) do
    pb.option(choices[shift % #choices + 1])
    shift = shift // #choices
  end
  local ok, m = pcall(pb.decode, name, data)
  if not ok then
    assert(type(m) == "string" and m:find("pb.decode: ", 1, true), tostring(m))
    return
  end
  local bytes = assert(pb.encode(name, m))
  local again = pb.decode(name, bytes)
  assert(#pb.encode(name, again) == #bytes, "re-encoding is stable (map order may differ)")
end
)lua";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  lua_State* L = quen::fuzz::SharedState(kSetup);
  lua_pushinteger(L, data[0]);
  lua_pushinteger(L, data[1]);
  lua_pushlstring(L, reinterpret_cast<const char*>(data + 2), size - 2);
  quen::fuzz::Check(L, 3);
  return 0;
}
