// "pb" beside libprotobuf's generated C++ for the same messages, and "rapidjson" beside
// RapidJSON used directly, in one run. Each pair prints the ratio of its times at the end; the
// wire-level modules (pb.buffer, pb.slice) print their cost per value beside pb's packed field.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_report.h"
#include <lua.hpp>
#include <rapidjson/document.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common.pb.h"
#include "platform/lua/modules/builtin_modules.h"

namespace {

constexpr int kPackedCount = 1000;
constexpr int kNestedCount = 50;

int64_t PackedValue(int i) { return (i % 7 == 0 ? -1 : 1) * static_cast<int64_t>(i) * 1000003; }

// The least any C module must do through Lua's API for the small message, with no schema, no
// checks and no options: read the six fields and push the bytes; make a six-key table. Beside
// the generated C++ this shows the ratio that Lua's own table and string costs leave reachable.
constexpr const char* kSmallFields[] = {"type", "subId", "bonusLevel", "chip", "name", "faceId"};

int FloorEncode(lua_State* L) {
  char buf[96];
  size_t n = 0;
  for (int i = 0; i < 6; ++i) {
    lua_rawgeti(L, lua_upvalueindex(1), i + 1);
    if (lua_rawget(L, 2) == LUA_TSTRING) {
      size_t len;
      const char* s = lua_tolstring(L, -1, &len);
      if (len > 64) len = 64;
      buf[n++] = static_cast<char>((i + 1) << 3 | 2);
      buf[n++] = static_cast<char>(len);
      std::memcpy(buf + n, s, len);
      n += len;
    } else {
      uint64_t v = static_cast<uint64_t>(lua_tointegerx(L, -1, nullptr));
      buf[n++] = static_cast<char>((i + 1) << 3);
      while (v >= 0x80) {
        buf[n++] = static_cast<char>(v | 0x80);
        v >>= 7;
      }
      buf[n++] = static_cast<char>(v);
    }
    lua_pop(L, 1);
  }
  lua_pushlstring(L, buf, n);
  return 1;
}

int FloorDecode(lua_State* L) {
  size_t len;
  const char* p = lua_tolstring(L, 2, &len);
  const char* end = p + len;
  lua_createtable(L, 0, 6);
  while (p < end) {
    int field = static_cast<uint8_t>(*p++) >> 3;
    lua_rawgeti(L, lua_upvalueindex(1), field);
    if (field == 5) {
      size_t n = static_cast<uint8_t>(*p++);
      lua_pushlstring(L, p, n);
      p += n;
    } else {
      uint64_t v = 0;
      for (int shift = 0; p < end; shift += 7) {
        uint8_t b = static_cast<uint8_t>(*p++);
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (b < 0x80) break;
      }
      lua_pushinteger(L, static_cast<lua_Integer>(v));
    }
    lua_rawset(L, -3);
  }
  return 1;
}

class Lua {
 public:
  Lua() : L(luaL_newstate()) {
    luaL_openlibs(L);
    quen::lua::RegisterBuiltinModules(L);
    std::string setup = "SCHEMA_DIR = '" + std::string(QUEN_SOURCE_DIR) + "/src/net/proto'\n" + R"lua(
      pb = require "pb"
      json = require "rapidjson"
      local protoc = require "protoc"
      protoc:addpath(SCHEMA_DIR)
      assert(protoc:loadfile("common.proto"))
      packed = {value = {}}
      for i = 1, 1000 do packed.value[i] = (i % 7 == 0 and -1 or 1) * i * 1000003 end
      small = {type = 3, subId = 12, bonusLevel = 5, chip = 123456789012, name = "player-one", faceId = 9876543210}
      nested = {bonus = {}}
      for i = 1, 50 do nested.bonus[i] = {item = "bonus-" .. i, changeValue = i * 7, finalValue = i * 1000003} end
      packed_bytes = pb.encode("CommonLongList", packed)

      -- The same 1,000 varints by hand: packed into a buffer, unpacked from a slice.
      local buffer, slice = require "pb.buffer", require "pb.slice"
      local b, s = buffer.new(), slice.new("")
      local values = packed.value
      function pack_varints()
        b:reset()
        for i = 1, #values do b:pack("v", values[i]) end
        return b
      end
      varint_bytes = pack_varints():result()
      function unpack_varints()
        s:reset(varint_bytes)
        local out = {}
        for i = 1, 1000 do out[i] = s:unpack("v") end
        return out
      end
      function encode_packed() return pb.encode("CommonLongList", packed) end
      function decode_packed() return pb.decode("CommonLongList", packed_bytes) end
    )lua";
    if (luaL_dostring(L, setup.c_str()) != LUA_OK) {
      std::fprintf(stderr, "setup: %s\n", lua_tostring(L, -1));
      std::abort();
    }
    // What a script's `pb.encode(...)` finds through its upvalues and constants, held here so
    // the harness does not look names up on every call.
    pb_encode_ = Ref("return pb.encode");
    pb_decode_ = Ref("return pb.decode");
    json_encode_ = Ref("return json.encode");
    json_decode_ = Ref("return json.decode");
    floor_encode_ = FloorFunction(FloorEncode);
    floor_decode_ = FloorFunction(FloorDecode);
  }

  int FloorFunction(lua_CFunction f) {
    lua_createtable(L, 6, 0);
    for (int i = 0; i < 6; ++i) {
      lua_pushstring(L, kSmallFields[i]);
      lua_rawseti(L, -2, i + 1);
    }
    lua_pushcclosure(L, f, 1);
    return luaL_ref(L, LUA_REGISTRYINDEX);
  }

  int Ref(const char* expression) {
    if (luaL_dostring(L, expression) != LUA_OK) std::abort();
    return luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~Lua() { lua_close(L); }

  // Calls the global function `name` with no arguments and drops its result.
  void CallGlobal(const char* name) {
    lua_getglobal(L, name);
    Call(0, 1);
    lua_pop(L, 1);
  }

  lua_State* State() { return L; }

  struct Message {
    int type;
    int table;
  };
  Message Prepare(const char* type, const char* global) {
    lua_pushstring(L, type);
    int t = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getglobal(L, global);
    return {t, luaL_ref(L, LUA_REGISTRYINDEX)};
  }

  // pb.decode(type, pb.encode(type, message)), or the same through the floor functions.
  void RoundTrip(const Message& m, bool floor = false) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, floor ? floor_decode_ : pb_decode_);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m.type);
    lua_rawgeti(L, LUA_REGISTRYINDEX, floor ? floor_encode_ : pb_encode_);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m.type);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m.table);
    Call(2, 1);
    Call(2, 1);
    lua_pop(L, 1);
  }

  // json.encode(json.decode(text)); returns the length of the text made.
  size_t JsonRoundTrip(const std::string& text) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, json_encode_);
    lua_rawgeti(L, LUA_REGISTRYINDEX, json_decode_);
    lua_pushlstring(L, text.data(), text.size());
    Call(1, 1);
    Call(1, 1);
    size_t len = lua_rawlen(L, -1);
    lua_pop(L, 1);
    return len;
  }

 private:
  void Call(int args, int results) {
    if (lua_pcall(L, args, results, 0) != LUA_OK) {
      std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
      std::abort();
    }
  }
  lua_State* L;
  int pb_encode_, pb_decode_, json_encode_, json_decode_, floor_encode_, floor_decode_;
};

Lua& SharedLua() {
  static Lua lua;
  return lua;
}

void BM_PackedGenerated(benchmark::State& state) {
  CommonLongList message;
  for (int i = 1; i <= kPackedCount; ++i) message.add_value(PackedValue(i));
  std::string bytes;
  for (auto _ : state) {
    message.SerializeToString(&bytes);
    CommonLongList parsed;
    parsed.ParseFromString(bytes);
    benchmark::DoNotOptimize(parsed.value_size());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PackedPb(benchmark::State& state) {
  Lua& lua = SharedLua();
  Lua::Message m = lua.Prepare("CommonLongList", "packed");
  for (auto _ : state) lua.RoundTrip(m);
  state.SetItemsProcessed(state.iterations());
}

void BM_SmallGenerated(benchmark::State& state) {
  WorldMessage message;
  message.set_type(3);
  message.set_subid(12);
  message.set_bonuslevel(5);
  message.set_chip(123456789012);
  message.set_name("player-one");
  message.set_faceid(9876543210);
  std::string bytes;
  for (auto _ : state) {
    message.SerializeToString(&bytes);
    WorldMessage parsed;
    parsed.ParseFromString(bytes);
    benchmark::DoNotOptimize(parsed.chip());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SmallPb(benchmark::State& state) {
  Lua& lua = SharedLua();
  Lua::Message m = lua.Prepare("WorldMessage", "small");
  for (auto _ : state) lua.RoundTrip(m);
  state.SetItemsProcessed(state.iterations());
}

void BM_SmallApiFloor(benchmark::State& state) {
  Lua& lua = SharedLua();
  Lua::Message m = lua.Prepare("WorldMessage", "small");
  for (auto _ : state) lua.RoundTrip(m, true);
  state.SetItemsProcessed(state.iterations());
}

void BM_NestedGenerated(benchmark::State& state) {
  CommonBonusList message;
  for (int i = 1; i <= kNestedCount; ++i) {
    CommonBonus* b = message.add_bonus();
    b->set_item("bonus-" + std::to_string(i));
    b->set_changevalue(i * 7);
    b->set_finalvalue(static_cast<int64_t>(i) * 1000003);
  }
  std::string bytes;
  for (auto _ : state) {
    message.SerializeToString(&bytes);
    CommonBonusList parsed;
    parsed.ParseFromString(bytes);
    benchmark::DoNotOptimize(parsed.bonus_size());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NestedPb(benchmark::State& state) {
  Lua& lua = SharedLua();
  Lua::Message m = lua.Prepare("CommonBonusList", "nested");
  for (auto _ : state) lua.RoundTrip(m);
  state.SetItemsProcessed(state.iterations());
}

// 1,000 varints: pb's packed field (encode alone, decode alone) and the same values packed
// into a pb.buffer and unpacked from a pb.slice one by one, each call from a Lua loop.
void RunGlobal(benchmark::State& state, const char* function) {
  Lua& lua = SharedLua();
  for (auto _ : state) lua.CallGlobal(function);
  state.SetItemsProcessed(state.iterations() * kPackedCount);
}

void BM_PackedPbEncode(benchmark::State& state) { RunGlobal(state, "encode_packed"); }
void BM_PackedPbDecode(benchmark::State& state) { RunGlobal(state, "decode_packed"); }
void BM_BufferPack(benchmark::State& state) { RunGlobal(state, "pack_varints"); }
void BM_SliceUnpack(benchmark::State& state) { RunGlobal(state, "unpack_varints"); }

// About 1 MB of the kind of JSON the game reads: records with numbers, text and small lists.
const std::string& Document() {
  static const std::string text = [] {
    std::string s = "{\"items\":[";
    for (int i = 0; s.size() < (1 << 20); ++i) {
      if (i) s += ",";
      s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item number " + std::to_string(i) +
           "\",\"price\":" + std::to_string(i * 0.25) + ",\"tags\":[\"a\",\"b\",\"c\"],\"active\":" +
           (i % 2 ? "true" : "false") + ",\"owner\":null}";
    }
    return s + "]}";
  }();
  return text;
}

void BM_JsonRapidjsonCpp(benchmark::State& state) {
  const std::string& text = Document();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    benchmark::DoNotOptimize(out.GetSize());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_JsonLua(benchmark::State& state) {
  const std::string& text = Document();
  Lua& lua = SharedLua();
  for (auto _ : state) benchmark::DoNotOptimize(lua.JsonRoundTrip(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// A schema the whole of Document() meets.
constexpr const char* kSchema = R"({"type": "object", "required": ["items"], "properties": {"items": {
  "type": "array", "items": {"type": "object", "required": ["id", "name", "price", "tags", "active"], "properties": {
    "id": {"type": "integer", "minimum": 0}, "name": {"type": "string", "minLength": 1}, "price": {"type": "number"},
    "tags": {"type": "array", "items": {"type": "string"}, "maxItems": 8}, "active": {"type": "boolean"},
    "owner": {"type": "null"}}}}}})";

void BM_SchemaCpp(benchmark::State& state) {
  rapidjson::Document schema_doc;
  schema_doc.Parse(kSchema);
  rapidjson::SchemaDocument schema(schema_doc);
  rapidjson::SchemaValidator validator(schema);
  rapidjson::Document doc;
  doc.Parse(Document().data(), Document().size());
  for (auto _ : state) {
    validator.Reset();
    doc.Accept(validator);
    if (!validator.IsValid()) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}

// validator:validate(doc) from Lua, `doc` a rapidjson.Document (what validate is given in the
// public module's examples), or the decoded Lua table.
void SchemaLua(benchmark::State& state, const char* given) {
  Lua& lua = SharedLua();
  lua_State* L = lua.State();
  lua_pushlstring(L, Document().data(), Document().size());
  lua_setglobal(L, "json_text");
  lua_pushstring(L, kSchema);
  lua_setglobal(L, "json_schema");
  std::string setup = std::string("validator = json.SchemaValidator(json.SchemaDocument(json_schema)) given = ") + given +
                      "(json_text) function validate() return assert(validator:validate(given)) end";
  if (luaL_dostring(L, setup.c_str()) != LUA_OK) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::abort();
  }
  for (auto _ : state) lua.CallGlobal("validate");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}

void BM_SchemaLua(benchmark::State& state) { SchemaLua(state, "json.Document"); }
void BM_SchemaLuaTable(benchmark::State& state) { SchemaLua(state, "json.decode"); }

BENCHMARK(BM_PackedGenerated)->Apply(quen::bench::Fastest);
BENCHMARK(BM_PackedPb)->Apply(quen::bench::Fastest);
BENCHMARK(BM_SmallGenerated)->Apply(quen::bench::Fastest);
BENCHMARK(BM_SmallPb)->Apply(quen::bench::Fastest);
BENCHMARK(BM_SmallApiFloor)->Apply(quen::bench::Fastest);
BENCHMARK(BM_NestedGenerated)->Apply(quen::bench::Fastest);
BENCHMARK(BM_NestedPb)->Apply(quen::bench::Fastest);
BENCHMARK(BM_PackedPbEncode)->Apply(quen::bench::Fastest);
BENCHMARK(BM_PackedPbDecode)->Apply(quen::bench::Fastest);
BENCHMARK(BM_BufferPack)->Apply(quen::bench::Fastest);
BENCHMARK(BM_SliceUnpack)->Apply(quen::bench::Fastest);
BENCHMARK(BM_JsonRapidjsonCpp)->Unit(benchmark::kMillisecond)->Apply(quen::bench::Fastest)->Repetitions(7);
BENCHMARK(BM_JsonLua)->Unit(benchmark::kMillisecond)->Apply(quen::bench::Fastest)->Repetitions(7);
BENCHMARK(BM_SchemaCpp)->Unit(benchmark::kMillisecond)->Apply(quen::bench::Fastest)->Repetitions(7);
BENCHMARK(BM_SchemaLua)->Unit(benchmark::kMillisecond)->Apply(quen::bench::Fastest)->Repetitions(7);
BENCHMARK(BM_SchemaLuaTable)->Unit(benchmark::kMillisecond)->Apply(quen::bench::Fastest)->Repetitions(7);


}  // namespace

int main(int argc, char** argv) {
  quen::bench::InitializeInterleaved(argc, argv);
  quen::bench::SummaryReporter reporter([](const quen::bench::Times& t) {
    auto line = [&](const char* label, const char* ours, const char* baseline) {
      if (double r = quen::bench::Ratio(t, ours, baseline); r > 0)
        std::printf("%-44s %6.2fx the time of %s\n", label, r, baseline);
    };
    std::printf("\n");
    line("pb encode+decode, 1,000 packed int64:", "BM_PackedPb", "BM_PackedGenerated");
    line("pb encode+decode, 6-field message:", "BM_SmallPb", "BM_SmallGenerated");
    line("least C API work for it, no schema:", "BM_SmallApiFloor", "BM_SmallGenerated");
    line("pb beside that least work:", "BM_SmallPb", "BM_SmallApiFloor");
    line("pb encode+decode, 50 nested messages:", "BM_NestedPb", "BM_NestedGenerated");
    line("rapidjson decode+encode, 1 MB:", "BM_JsonLua", "BM_JsonRapidjsonCpp");
    line("rapidjson schema validation, 1 MB Document:", "BM_SchemaLua", "BM_SchemaCpp");
    line("the same, of the decoded Lua table:", "BM_SchemaLuaTable", "BM_SchemaCpp");
    auto per_value = [&](const char* label, const char* name) {
      if (auto it = t.find(name); it != t.end()) std::printf("%-44s %6.1f ns per value\n", label, it->second / kPackedCount);
    };
    per_value("pb.buffer: b:pack(\"v\", x), 1,000 varints:", "BM_BufferPack");
    per_value("pb.slice: s:unpack(\"v\"), 1,000 varints:", "BM_SliceUnpack");
    per_value("pb.encode, packed field of 1,000 int64:", "BM_PackedPbEncode");
    per_value("pb.decode, packed field of 1,000 int64:", "BM_PackedPbDecode");
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
