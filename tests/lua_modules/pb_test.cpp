// The "pb" module driven from Lua, against the sample schemas in data/ and common.proto.
#include <string>
#include <vector>

#include "tests/lua_modules/lua_fixture.h"

namespace quen::lua::testing {
namespace {

constexpr const char* kPrelude = R"lua(
pb = require "pb"
protoc = require "protoc"
protoc:addpath(SOURCE_DIR .. "/tests/lua_modules/data")
protoc:addpath(SOURCE_DIR .. "/src/net/proto")
assert(protoc:loadfile("sample.proto"))
assert(protoc:loadfile("legacy.proto"))
assert(protoc:loadfile("common.proto"))
hex, unhex = pb.tohex, pb.fromhex
)lua";

class PbTest : public LuaTest {
 protected:
  PbTest() { Run(kPrelude, "prelude"); }
};

class PbScript : public PbTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(PbScript, Runs) { Run(GetParam().code, GetParam().name); }

const ScriptCase kScripts[] = {
    {"scalars_round_trip", R"lua(
      local s = {i32 = -2147483648, i64 = math.mininteger, u32 = 4294967295, u64 = -1, s32 = -1,
                 s64 = math.mininteger, f32 = 4294967295, f64 = -1, sf32 = -5, sf64 = -6, fl = 1.5,
                 db = -2.25, b = true, str = "h\u{e9}llo", raw = "\0\255", color = "RED"}
      local m = pb.decode("sample.Scalars", pb.encode("sample.Scalars", s))
      for k, v in pairs(s) do eq(m[k], v, k) end
      eq(math.type(m.i32), "integer", "i32 type")
      eq(math.type(m.db), "float", "db type")
    )lua"},
    {"int64_options", R"lua(
      local big = pb.encode("sample.Scalars", {i64 = "#9007199254740993", u64 = "#0xFFFFFFFFFFFFFFFF", s64 = -5, i32 = "#-3"})
      local m = pb.decode("sample.Scalars", big)
      eq(m.i64, 9007199254740993, "i64") eq(m.u64, -1, "u64") eq(m.s64, -5, "s64") eq(m.i32, -3, "i32")
      pb.option "int64_as_string"
      m = pb.decode("sample.Scalars", big)
      eq(m.i64, "#9007199254740993", "i64 string") eq(m.u64, "#18446744073709551615", "u64 string")
      eq(m.s64, -5, "small values stay numbers")
      eq(pb.encode("sample.Scalars", m), big, "strings encode back")
      pb.option "int64_as_hexstring"
      m = pb.decode("sample.Scalars", big)
      eq(m.i64, "#0x20000000000001", "i64 hex") eq(m.u64, "#0xFFFFFFFFFFFFFFFF", "u64 hex")
      eq(pb.encode("sample.Scalars", m), big, "hex strings encode back")
      eq(pb.tohex(255), "#0xFF", "tohex of an integer")
      pb.option "int64_as_number"
      eq(pb.decode("sample.Scalars", big).i64, 9007199254740993, "back to numbers")
    )lua"},
    {"enums", R"lua(
      local b = pb.encode("sample.Scalars", {color = "GREEN"})
      eq(hex(b), "80 01 02", "bytes")
      eq(pb.encode("sample.Scalars", {color = 2}), b, "by number")
      eq(pb.decode("sample.Scalars", b).color, "GREEN", "as name")
      eq(pb.decode("sample.Scalars", unhex("80 01 09")).color, 9, "unknown number stays a number")
      pb.option "enum_as_value"
      eq(pb.decode("sample.Scalars", b).color, 2, "as value")
      eq(pb.decode("sample.Scalars", "").color, 0, "default as value")
      pb.option "enum_as_name"
      eq(pb.decode("sample.Scalars", "").color, "COLOR_NONE", "default as name")
      eq(pb.enum("sample.Color", "RED"), 1) eq(pb.enum("sample.Color", 2), "GREEN")
      eq(pb.enum("sample.Color", 9), nil) eq(pb.enum("sample.Color", "BLUE"), nil)
      eq(pb.enum(".legacy.Mode", "#2"), "SLOW")
    )lua"},
    {"default_values", R"lua(
      local m = pb.decode("sample.Scalars", "")
      eq(m.i32, 0) eq(m.str, "") eq(m.b, false) eq(m.fl, 0.0) eq(m.raw, "")
      eq(next(pb.decode("legacy.Settings", "")), nil, "proto2 gets none by default")
      pb.option "use_default_values"
      local s = pb.decode("legacy.Settings", "")
      eq(s.level, 7) eq(s.title, "none") eq(s.on, true) eq(s.mode, "SLOW") eq(s.plain, nil)
      eq(getmetatable(s), nil, "copied, no metatable")
      pb.option "use_default_metatable"
      s = pb.decode("legacy.Settings", unhex("08 02"))
      eq(rawget(s, "title"), nil, "not copied") eq(s.title, "none", "read through the metatable") eq(s.level, 2)
      pb.option "no_default_values"
      eq(next(pb.decode("sample.Scalars", "")), nil, "none at all")
      pb.option "auto_default_values"
      eq(pb.defaults("legacy.Settings").level, 7)
      eq(pb.defaults("sample.Bag").maybe, nil, "proto3 optional has no default")
      eq(pb.defaults("sample.Bag").label, nil, "oneof members have none")
      local old = pb.defaults("sample.Item", {count = 5})
      eq(old.count, 0, "old table returned")
      eq(pb.decode("sample.Item", "").count, 5, "replaced defaults are used")
      pb.defaults("sample.Item", nil)
      eq(pb.decode("sample.Item", "").count, 0, "removed defaults are made again")
      local list_meta, map_meta = {kind = "list"}, {kind = "map"}
      eq(pb.defaults("*array", list_meta), nil, "no list metatable at first")
      pb.defaults("*map", map_meta)
      local bag = pb.decode("sample.Bag", pb.encode("sample.Bag", {nums = {1}, counts = {a = 1}}))
      eq(getmetatable(bag.nums), list_meta) eq(getmetatable(bag.counts), map_meta)
      eq(pb.defaults("*array"), list_meta)
      pb.defaults("*array", nil)
      pb.defaults("*map", nil)
      eq(getmetatable(pb.decode("sample.Bag", pb.encode("sample.Bag", {nums = {1}})).nums), nil)
    )lua"},
    {"default_arrays_and_messages", R"lua(
      local m = pb.decode("sample.Bag", "")
      eq(#m.nums, 0, "proto3 has default values, empty lists among them") eq(next(m.counts), nil) eq(m.main, nil)
      eq(next(pb.decode("legacy.Settings", "")), nil, "proto2 has none by default")
      pb.option "no_default_values"
      m = pb.decode("sample.Bag", "")
      eq(m.nums, nil) eq(m.main, nil) eq(m.counts, nil)
      pb.option "auto_default_values"
      pb.option "decode_default_array"
      pb.option "decode_default_message"
      m = pb.decode("sample.Bag", "")
      eq(type(m.nums), "table") eq(#m.nums, 0) eq(type(m.counts), "table") eq(type(m.items), "table")
      eq(m.main.count, 0) eq(m.main.name, "")
      eq(m.label, nil, "oneof member") eq(m.code, nil, "oneof member")
      local n = pb.decode("sample.Node", unhex("08 01"))
      eq(n.value, 1) eq(n.next, nil, "no endless chain of empty nodes")
    )lua"},
    {"defaults_as_the_public_module_gives_them", R"lua(
      pb.option "use_default_values"
      local s = pb.decode("legacy.Settings", "")
      eq(s.level, 7) eq(#s.unpacked, 0, "empty lists in proto2 too") eq(#s.packed, 0) eq(s.item, nil, "messages stay absent")
      eq(next(pb.decode("sample.Bag", "").by_id), nil, "and empty maps")
      eq(#pb.decode("sample.Bag", unhex("0A 01 05")).nums, 1, "a list that came in is kept")
      local list_meta, map_meta = {}, {}
      pb.defaults("*array", list_meta)
      pb.defaults("*map", map_meta)
      local b = pb.decode("sample.Bag", "")
      eq(getmetatable(b.words), list_meta, "empty lists get the list metatable") eq(getmetatable(b.counts), map_meta)
      pb.defaults("*array", nil)
      pb.defaults("*map", nil)
      pb.option "use_default_metatable"
      s = pb.decode("legacy.Settings", unhex("08 02"))
      eq(getmetatable(s), pb.defaults("legacy.Settings"), "the metatable is the table pb.defaults returns")
      eq(s.level, 2) eq(s.title, "none") eq(rawget(s, "title"), nil) eq(#rawget(s, "unpacked"), 0)
      pb.option "use_default_values"
      eq(rawget(pb.decode("legacy.Settings", ""), "__index"), nil, "that table's __index is no field")
      pb.option "auto_default_values"
    )lua"},
    {"encode_default_values", R"lua(
      eq(pb.encode("CommonInteger", {value = 0}), "")
      eq(hex(pb.encode("sample.Bag", {maybe = 0})), "60 00", "proto3 optional keeps presence")
      eq(hex(pb.encode("sample.Bag", {code = 0})), "58 00", "a oneof member keeps presence")
      eq(hex(pb.encode("CommonInteger", {value = 4294967295})), hex(pb.encode("CommonInteger", {value = -1})),
         "either reading of 32 bits")
      eq(hex(pb.encode("CommonInteger", {value = 3.0})), "08 03", "an integral float")
      pb.option "encode_default_values"
      eq(hex(pb.encode("CommonInteger", {value = 0})), "08 00")
      eq(hex(pb.encode("CommonString", {value = ""})), "0A 00")
      pb.option "no_encode_default_values"
      eq(pb.encode("CommonString", {value = ""}), "")
    )lua"},
    {"repeated_maps_oneofs", R"lua(
      local bag = {nums = {1, -2, 3}, zigs = {-1, 1}, reals = {0.5}, words = {"a", "b"},
                   items = {{name = "x", count = 2}}, counts = {a = 1, b = 2}, by_id = {[5] = {name = "five"}},
                   colors = {"RED", 2}, main = {name = "m"}, label = "L", maybe = 0}
      local m = pb.decode("sample.Bag", pb.encode("sample.Bag", bag))
      eq(#m.nums, 3) eq(m.nums[2], -2) eq(m.zigs[1], -1) eq(m.reals[1], 0.5) eq(m.words[2], "b")
      eq(m.items[1].count, 2) eq(m.counts.a, 1) eq(m.counts.b, 2) eq(m.by_id[5].name, "five")
      eq(m.colors[1], "RED") eq(m.colors[2], "GREEN") eq(m.main.name, "m")
      eq(m.label, "L") eq(m.choice, "label", "oneof name gives the member set") eq(m.maybe, 0)
      local two = pb.encode("sample.Bag", {label = "L"}) .. pb.encode("sample.Bag", {code = 3})
      m = pb.decode("sample.Bag", two)
      eq(m.code, 3) eq(m.label, nil, "the last member wins") eq(m.choice, "code")
      eq(hex(pb.encode("sample.Bag", {nums = {1, 2}})), "0A 02 01 02", "proto3 packs")
      eq(hex(pb.encode("legacy.Settings", {unpacked = {1, 2}, packed = {1, 2}})), "30 01 30 02 3A 02 01 02")
      local s = pb.decode("legacy.Settings", unhex("32 02 01 02 38 03"))
      eq(#s.unpacked, 2, "packed run into an unpacked field") eq(s.packed[1], 3, "single value into a packed field")
      local merged = pb.encode("sample.Bag", {main = {name = "n"}}) .. pb.encode("sample.Bag", {main = {count = 4}})
      m = pb.decode("sample.Bag", merged)
      eq(m.main.name, "n", "message fields merge") eq(m.main.count, 4)
      local target = {keep = true}
      local r = pb.decode("sample.Item", pb.encode("sample.Item", {name = "z"}), target)
      assert(r == target and target.keep and target.name == "z", "decodes into the given table")
      local kept = pb.decode("sample.Item", "", {count = 9})
      eq(kept.count, 9, "defaults fill only what a given table lacks") eq(kept.name, "")
      local long = {} for i = 1, 1000 do long[i] = i * 1000003 end
      eq(#pb.decode("CommonLongList", pb.encode("CommonLongList", {value = long})).value, 1000, "long packed list")
      eq(hex(pb.encode("sample.Bag", {counts = {k = 0}})), "32 05 0A 01 6B 10 00", "map entries write both")
      eq(pb.decode("sample.Bag", unhex("32 00")).counts[""], 0, "empty map entry gives default key and value")
    )lua"},
    {"hooks", R"lua(
      local seen = {}
      pb.hook("sample.Item", function(t) seen[#seen + 1] = t.name; t.tag = "hooked" end)
      local bytes = pb.encode("sample.Bag", {items = {{name = "a"}, {name = "b"}}})
      eq(pb.decode("sample.Bag", bytes).items[1].tag, nil, "hooks are off by default")
      pb.option "enable_hooks"
      local m = pb.decode("sample.Bag", bytes)
      eq(#seen, 2) eq(m.items[1].tag, "hooked")
      pb.hook("sample.Item", function(t) return t.name end)
      eq(pb.decode("sample.Bag", bytes).items[2], "b", "a hook's result replaces the table")
      eq(type(pb.hook("sample.Item", nil)), "function", "removing returns the old hook")
      eq(pb.hook("sample.Item"), nil)
      pb.option "disable_hooks"
      pb.option "enable_enchooks"
      pb.encode_hook("sample.Item", function(v) if type(v) == "string" then return {name = v} end end)
      eq(pb.decode("sample.Bag", pb.encode("sample.Bag", {items = {"x"}})).items[1].name, "x")
      pb.encode_hook("sample.Color", function(v) if v == "red" then return "RED" end end)
      eq(pb.decode("sample.Scalars", pb.encode("sample.Scalars", {color = "red"})).color, "RED")
      pb.encode_hook("sample.Item", function() error("boom") end)
      fails("boom", pb.encode, "sample.Bag", {items = {{}}})
      pb.option "disable_enchooks"
      eq(pb.decode("sample.Bag", pb.encode("sample.Bag", {items = {{name = "q"}}})).items[1].name, "q")
      -- A hook may encode and decode, but not pull the types out from under the decoder.
      pb.option "enable_hooks"
      pb.hook("sample.Item", function(t) t.copy = pb.decode("CommonString", pb.encode("CommonString", {value = t.name})) end)
      eq(pb.decode("sample.Bag", bytes).items[2].copy.value, "b")
      pb.hook("sample.Item", function(t) return pb.decode("sample.Item", "") end)
      fails("stack overflow", pb.decode, "sample.Bag", bytes)
      pb.hook("sample.Item", function() pb.clear() end)
      fails("not while an encode or decode is under way", pb.decode, "sample.Bag", bytes)
      pb.hook("sample.Item", function() protoc:load("syntax = 'proto3'; message Late { int32 a = 1; }") end)
      fails("not while an encode or decode is under way", pb.decode, "sample.Bag", bytes)
      pb.hook("sample.Item", nil)
      eq(select(3, pb.type("sample.Item")), "message", "still there")
    )lua"},
    {"type_information", R"lua(
      local name, base, kind = pb.type("sample.Item")
      eq(name, ".sample.Item") eq(base, "Item") eq(kind, "message")
      eq(select(3, pb.type(".sample.Color")), "enum")
      eq(select(3, pb.type("sample.Bag.CountsEntry")), "map")
      eq(pb.type("sample.Nope"), nil)
      local names = {}
      for n, _, k in pb.types() do names[n] = k end
      eq(names[".sample.Item"], "message") eq(names[".legacy.Mode"], "enum") eq(names[".WorldMessage"], "message")
      local n, number, ty, default, label = pb.field("sample.Bag", "nums")
      eq(number, 1) eq(ty, "int32") eq(default, nil) eq(label, "packed")
      eq(select(5, pb.field("legacy.Settings", "unpacked")), "repeated")
      n, number, ty, default, label = pb.field("legacy.Settings", "level")
      eq(default, 7) eq(label, "optional")
      eq(select(3, pb.field("sample.Bag", "items")), ".sample.Item")
      eq(select(6, pb.field("sample.Bag", "code")), "choice")
      eq(pb.field("sample.Item", "nope"), nil)
      local count = 0
      for fname, fnumber in pb.fields("sample.Item") do count = count + 1 end
      eq(count, 2)
      local values = {}
      for vname, vnumber in pb.fields("sample.Color") do values[vname] = vnumber end
      eq(values.GREEN, 2)
    )lua"},
    {"load_results", R"lua(
      local set = protoc.new():compile("syntax = 'proto3'; message Fresh { int32 a = 1; }", "fresh.proto")
      local ok, pos = pb.load(set)
      eq(ok, true) eq(pos, #set) eq(select(3, pb.type("Fresh")), "message")
      eq(pb.load(set), true, "loading the same file again is fine")
      ok, pos = pb.load(set:sub(1, #set - 3))
      eq(ok, false, "truncated set") eq(pos, 0)
      ok, pos = pb.load("\10\3abc")
      eq(ok, false, "malformed file")
      local broken = protoc.new():compile("syntax = 'proto3'; message Other { int32 a = 1; }", "other.proto")
      local missing = "\10" .. string.char(#"x.proto" + 4 + 2) .. "\10\7x.proto\26\2zz"
      ok, pos = pb.load(broken .. missing)
      eq(ok, false, "unknown import") eq(pos, #broken, "offset of the failing file")
      eq(select(3, pb.type("Other")), "message", "files before the failure stay loaded")
      local v2 = protoc.new():compile("syntax = 'proto3'; message Fresh { string b = 2; }", "fresh.proto")
      eq(pb.load(v2), true, "a changed file replaces the old one")
      eq(pb.field("Fresh", "a"), nil) eq(select(2, pb.field("Fresh", "b")), 2)
      eq(pb.decode("legacy.Settings", unhex("08 09")).level, 9, "other types survive the rebuild")
      local v, message, code = pb.loadfile("/nonexistent/x.pb")
      eq(v, nil) eq(message, "/nonexistent/x.pb: No such file or directory", "the file is named") eq(math.type(code), "integer")
    )lua"},
    {"states_and_clear", R"lua(
      local old = pb.state(nil)
      assert(old, "the old state is returned")
      eq(pb.type("sample.Item"), nil, "a fresh state knows nothing")
      local fresh = pb.state()
      eq(pb.state(old), fresh, "setting returns the replaced state")
      eq(select(3, pb.type("sample.Item")), "message")
      fails("pb.State expected", pb.state, 42)
      pb.clear("sample.Item")
      eq(pb.type("sample.Item"), nil)
      fails("'sample.Item' does not exist", pb.encode, "sample.Item", {})
      assert(pb.type("sample.Bag"), "other types stay")
      pb.clear()
      eq(pb.type("sample.Bag"), nil)
      assert(protoc:loadfile("sample.proto"), "loading again after clearing")
      eq(pb.decode("sample.Item", unhex("10 03")).count, 3)
    )lua"},
    {"clear_types_and_fields", R"lua(
      assert(protoc:load([[
        syntax = "proto3"; package cl;
        message Inner { int32 a = 1; }
        message Outer {
          message Nested { int32 x = 1; }
          Inner inner = 1; int32 n = 2; repeated Inner list = 3; map<string, Inner> byname = 4;
          oneof pick { Inner one = 5; int32 other = 6; }
          Nested nested = 7;
        }]], "clear1.proto"))
      local bytes = pb.encode("cl.Outer", {inner = {a = 1}, n = 2, list = {{a = 3}}, byname = {k = {a = 4}},
                                           one = {a = 5}, nested = {x = 6}})
      pb.clear("cl.Inner")
      eq(pb.type("cl.Inner"), nil, "the type is gone")
      local m = pb.decode("cl.Outer", bytes)
      eq(m.inner, nil, "its fields are dropped") eq(m.list, nil) eq(m.byname, nil) eq(m.one, nil) eq(m.pick, nil)
      eq(m.n, 2, "the rest decodes") eq(m.nested.x, 6) eq(pb.field("cl.Outer", "inner"), nil)
      eq(select(2, pb.field("cl.Outer", "other")), 6, "the oneof keeps its other member")
      pb.clear("cl.Outer.Nested")
      eq(pb.decode("cl.Outer", bytes).nested, nil, "a nested type's field is dropped too")
      assert(protoc:load('syntax = "proto3"; package cl; message Inner { string s = 1; }', "clear2.proto"),
             "the type can be loaded again with another definition")
      eq(select(3, pb.field("cl.Inner", "s")), "string")
      pb.clear("cl.Outer", "n")
      eq(pb.field("cl.Outer", "n"), nil) eq(pb.decode("cl.Outer", bytes).n, nil, "a cleared field is skipped")
      eq(pb.encode("cl.Outer", {n = 5}), "", "and not written")
      pb.clear("cl.Nope") pb.clear("cl.Outer", "nope")
      eq(select(3, pb.type("cl.Outer")), "message", "unknown names change nothing")
    )lua"},
    {"enum_hooks", R"lua(
      pb.option "enable_hooks"
      eq(pb.hook("sample.Color", function(v) return "color:" .. v end), nil)
      eq(pb.decode("sample.Scalars", unhex("80 01 02")).color, "color:GREEN")
      eq(pb.decode("sample.Bag", unhex("42 02 01 02")).colors[2], "color:GREEN", "packed enums too")
      pb.option "enum_as_value"
      eq(pb.decode("sample.Scalars", unhex("80 01 02")).color, "color:2")
      pb.option "enum_as_name"
      pb.hook("sample.Color", function() error("no colours") end)
      fails("decode hook of 'sample.Color' failed", pb.decode, "sample.Scalars", unhex("80 01 02"))
      eq(type(pb.hook("sample.Color", nil)), "function")
      eq(pb.decode("sample.Scalars", unhex("80 01 02")).color, "GREEN")
    )lua"},
    {"conv_honours_the_int64_option", R"lua(
      local conv = require "pb.conv"
      pb.option "int64_as_string"
      eq(conv.encode_sint64(math.mininteger), "#18446744073709551615") eq(conv.decode_sint64(-1), "#-9223372036854775808")
      eq(conv.encode_double(1.0), "#4607182418800017408") eq(conv.encode_sint64(-1), 1, "values of 32 bits stay numbers")
      pb.option "int64_as_hexstring"
      eq(conv.decode_sint64("#0xFFFFFFFFFFFFFFFF"), "#-0x8000000000000000")
      pb.option "int64_as_number"
      eq(conv.decode_sint64(-1), math.mininteger)
    )lua"},
    {"iterators_start_from_a_name", R"lua(
      local it = pb.types()
      local first = it()
      assert(first, "a first type")
      local second = it(nil, first)
      assert(second and second ~= first, "the one after it")
      eq(it(nil, ".no.Such"), nil, "a name that does not exist ends the walk")
      local fields = pb.fields("sample.Item")
      eq(fields(nil, "name"), "count") eq(fields(nil, "count"), nil) eq(fields(nil, "nope"), nil)
      local n = 0
      for _ in pb.fields("sample.Item") do n = n + 1 end
      eq(n, 2, "a for loop walks them all")
    )lua"},
    {"buffers_and_slices_as_data", R"lua(
      local buffer, slice = require "pb.buffer", require "pb.slice"
      local b = buffer.new()
      eq(pb.encode("sample.Item", {name = "x", count = 2}, b), b, "encoding into a buffer returns it")
      pb.encode("sample.Item", {count = 3}, b)
      eq(b:tohex(), "0A 01 78 10 02 10 03", "appended")
      eq(pb.decode("sample.Item", b).count, 3, "a buffer decodes")
      fails("integer expected for field 'count', got string", pb.encode, "sample.Item", {count = "x"}, b)
      eq(#b, 7, "a failed encode leaves the buffer as it was")
      local s = slice.new(pb.encode("sample.Bag", {items = {{name = "a"}}, maybe = 1}))
      eq(s:unpack("v"), 42)
      s:enter()
      eq(pb.decode("sample.Item", s).name, "a", "a slice decodes what is left in its view")
      s:leave()
      eq(pb.decode("sample.Bag", s).maybe, 1)
      eq(pb.tohex(buffer.new("\1\2")), "01 02")
      local set = protoc.new():compile("syntax = 'proto3'; message FromBuffer { int32 a = 1; }", "from_buffer.proto")
      assert(pb.load(buffer.new(set)), "pb.load takes a buffer")
      assert(pb.type("FromBuffer"))
      fails("bad argument #3", pb.encode, "sample.Item", {}, {})
      -- A hook that resets the buffer being decoded cannot pull the bytes away.
      pb.option "enable_hooks"
      local bag = buffer.new(pb.encode("sample.Bag", {items = {{name = "a"}, {name = "b"}}}))
      pb.hook("sample.Item", function(t) bag:reset() return t end)
      eq(pb.decode("sample.Bag", bag).items[2].name, "b")
      pb.hook("sample.Item", nil)
      -- Nor can an encode hook change the buffer being encoded into.
      pb.option "enable_enchooks"
      local out = buffer.new("keep")
      pb.encode_hook("sample.Item", function(v) out:reset() end)
      fails("the buffer is being written by pb.encode", pb.encode, "sample.Bag", {items = {{name = "a"}}}, out)
      pb.encode_hook("sample.Item", function(v) pb.encode("sample.Item", v, out) end)
      fails("being written by another pb.encode", pb.encode, "sample.Bag", {items = {{name = "a"}}}, out)
      eq(out:result(), "keep", "and the buffer is as it was")
      pb.encode_hook("sample.Item", nil)
      pb.option "disable_enchooks"
    )lua"},
    {"conv_and_io", R"lua(
      local conv = require "pb.conv"
      eq(conv.encode_int32(-1), -1) eq(conv.decode_int32(0xFFFFFFFF), -1) eq(conv.encode_uint32(-1), 0xFFFFFFFF)
      eq(conv.encode_sint32(-1), 1) eq(conv.encode_sint32(1), 2) eq(conv.decode_sint32(3), -2)
      eq(conv.encode_sint64(math.mininteger), -1) eq(conv.decode_sint64(-1), math.mininteger)
      eq(conv.decode_sint64("#0x3"), -2)
      eq(conv.encode_float(1.0), 0x3F800000) eq(conv.decode_float(0x3F800000), 1.0)
      eq(conv.decode_double(conv.encode_double(-2.5)), -2.5)
      fails("integer expected", conv.encode_int32, {})
      local io = require "pb.io"
      local path = os.tmpname()
      eq(io.dump(path, "\0\1", "\255"), true)
      eq(io.read(path), "\0\1\255")
      os.remove(path)
      local v, err = io.read(path)
      eq(v, nil) assert(err:find("cannot read", 1, true))
      v, err = io.dump("/nonexistent/dir/x.bin", "x")
      eq(v, nil) assert(err:find("cannot open", 1, true))
    )lua"},
    {"bad_arguments", R"lua(
      fails("unknown option 'no_such'", pb.option, "no_such")
      fails("bad argument #1", pb.encode, nil, {})
      fails("does not exist", pb.decode, "Nope", "")
      fails("does not exist", pb.defaults, "Nope")
      fails("table expected", pb.encode, "CommonInteger", 5)
    )lua"},
};

INSTANTIATE_TEST_SUITE_P(Pb, PbScript, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// Encoding failures: each names the field and says what was wrong.
struct BadValue {
  const char* type;
  const char* table;
  std::vector<const char*> words;
};

TEST_F(PbTest, WronglyTypedValuesRaiseErrorsNamingTheField) {
  const BadValue cases[] = {
      {"CommonInteger", "{value = 'abc'}", {"integer expected for field 'value', got string"}},
      {"CommonInteger", "{value = 1.5}", {"integer expected for field 'value', got number"}},
      {"CommonInteger", "{value = 1 << 40}", {"out of 32-bit range", "'CommonInteger.value'"}},
      {"CommonLong", "{value = '#12x'}", {"integer expected for field 'value', got string"}},
      {"CommonString", "{value = {}}", {"string expected for field 'value', got table"}},
      {"CommonString", "{value = '\\xC3\\x28'}", {"invalid UTF-8", "'CommonString.value'"}},
      {"CommonBoolean", "{value = 'yes'}", {"boolean expected for field 'value', got string"}},
      {"CommonBonusList", "{bonus = 5}", {"table expected for field 'bonus', got number"}},
      {"CommonBonusList", "{bonus = {5}}", {"table expected for field 'bonus', got number"}},
      {"CommonBonusList", "{bonus = {{changeValue = true}}}", {"integer expected for field 'changeValue', got boolean"}},
      {"sample.Scalars", "{color = 'BLUE'}", {"unknown name \"BLUE\"", "'sample.Scalars.color'"}},
      {"sample.Bag", "{counts = {[true] = 1}}", {"string expected for field 'key', got boolean"}},
      {"sample.Bag", "{counts = {[1] = 2}}", {"string expected for field 'key', got number"}},
      {"sample.Bag", "{by_id = {x = {}}}", {"integer expected for field 'key', got string"}},
      {"Missing", "{}", {"type 'Missing' does not exist"}},
  };
  for (const BadValue& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.table);
    std::string error = RunError("pb.encode('" + std::string(c.type) + "', " + c.table + ")");
    EXPECT_NE(error.find("pb.encode"), std::string::npos) << error;
    for (const char* w : c.words) EXPECT_NE(error.find(w), std::string::npos) << error << " lacks " << w;
  }
}

struct BadBytes {
  const char* type;
  const char* hex;
  const char* words;
};

TEST_F(PbTest, MalformedBytesRaiseErrorsNeverCrash) {
  const BadBytes cases[] = {
      {"CommonInteger", "08", "truncated or overlong varint for field 'CommonInteger.value'"},
      {"CommonInteger", "08 FF FF FF FF FF FF FF FF FF FF 01", "truncated or overlong varint"},
      {"CommonInteger", "80", "truncated or overlong tag"},
      {"CommonInteger", "00", "invalid field number 0"},
      {"CommonInteger", "0F", "type mismatch for field 'CommonInteger.value' at offset 0: varint expected for type int32"},
      {"CommonInteger", "0D 01 00 00 00", "type mismatch for field 'CommonInteger.value' at offset 0: varint expected for type int32, got fixed32"},
      {"CommonString", "08 01", "type mismatch for field 'CommonString.value' at offset 0: bytes expected for type string, got varint"},
      {"WorldMessage", "2A 01 61 09 01 02 03 04 05 06 07 08", "type mismatch for field 'WorldMessage.type' at offset 3"},
      {"CommonInteger", "17", "malformed unknown field 2"},
      {"CommonString", "0A 05 61", "truncated string for field 'CommonString.value'"},
      {"CommonString", "0A 02 C3 28", "invalid UTF-8 in string for field 'CommonString.value'"},
      {"CommonString", "0A 03 ED A0 80", "invalid UTF-8"},
      {"CommonBonusList", "0A 05 0A 01", "truncated message for field 'CommonBonusList.bonus'"},
      {"CommonBonusList", "0A 02 0A 05", "truncated string for field 'CommonBonus.item'"},
      {"CommonLongList", "0A 02 01", "truncated packed run"},
      {"CommonLongList", "0A 01 80", "truncated or overlong varint for field 'CommonLongList.value'"},
      {"sample.Scalars", "3D 01 02", "truncated fixed32"},
      {"sample.Scalars", "41 01", "truncated fixed64"},
      {"sample.Bag", "32 02 0A 05", "truncated string"},
      {"WorldMessage", "6B 08 01", "malformed unknown field 13"},
  };
  for (const BadBytes& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.hex);
    std::string error = RunError("pb.decode('" + std::string(c.type) + "', unhex('" + c.hex + "'))");
    EXPECT_NE(error.find("pb.decode: "), std::string::npos) << error;
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
  }
}

TEST_F(PbTest, NestingDeeperThanTheLimitIsRefusedBothWays) {
  Run(R"lua(
    local function chain(n)
      local t = {value = n}
      for i = n - 1, 1, -1 do t = {value = i, next = t} end
      return t
    end
    local ok_bytes = pb.encode("sample.Node", chain(90))
    local m = pb.decode("sample.Node", ok_bytes)
    local depth = 0
    while m do depth = depth + 1; m = m.next end
    eq(depth, 90, "within the limit")
    fails("nesting deeper than 100", pb.encode, "sample.Node", chain(150))
    local looped = {value = 1}
    looped.next = looped
    fails("nesting deeper than 100", pb.encode, "sample.Node", looped)
    -- 150 levels of field 2 wrapping an empty Node, built by hand.
    local deep = ""
    for i = 1, 150 do
      local n = #deep
      local len = n < 128 and string.char(n) or string.char(n % 128 + 128, n // 128)
      deep = "\18" .. len .. deep
    end
    fails("nesting deeper than 100", pb.decode, "sample.Node", deep)
  )lua");
}

}  // namespace
}  // namespace quen::lua::testing
