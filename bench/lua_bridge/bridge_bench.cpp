// The cost of crossing the bridge, each beside its raw Lua C API baseline in the same run:
//  - a checked instance method with one integer argument vs an unchecked lua_CFunction reached
//    through a metatable (target: at most 1.5x);
//  - a native call of a table's function by name vs raw lua_getfield + lua_pcall (target: 1.3x).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/core/runtime.h"
#include "bench/bench_report.h"

#include "platform/lua/call.h"
#include "platform/lua/class_builder.h"

using namespace quen;

namespace Bench {
class Counter : public engine::Reflected {
  QUEN_REFLECT(Counter)
 public:
  int64_t total = 0;
  void Add(int64_t n) { total += n; }
};
// The same with a script-visible field: its lookups go through a function that sees the object.
class FieldCounter : public engine::Reflected {
  QUEN_REFLECT(FieldCounter)
 public:
  int64_t total = 0;
  void Add(int64_t n) { total += n; }
};
}  // namespace Bench
using Bench::Counter;
using Bench::FieldCounter;

QUEN_DEFINE_ROOT_TYPE(Counter, "Bench.Counter") { type.Method<&Counter::Add>("Add"); }
QUEN_DEFINE_ROOT_TYPE(FieldCounter, "Bench.FieldCounter") {
  type.Method<&FieldCounter::Add>("Add");
  type.Field<&FieldCounter::total>("total");
}

namespace {

struct RawCounter {
  int64_t total = 0;
};

int RawAdd(lua_State* L) {
  auto* c = static_cast<RawCounter*>(lua_touserdata(L, 1));
  c->total += lua_tointeger(L, 2);
  return 0;
}

const char* kLoop = "local o, n = ... for i = 1, n do o:Add(i) end";

void SetupRaw(lua_State* L) {
  auto* c = static_cast<RawCounter*>(lua_newuserdatauv(L, sizeof(RawCounter), 0));
  new (c) RawCounter();
  luaL_newmetatable(L, "raw.counter");
  lua_newtable(L);
  lua_pushcfunction(L, RawAdd);
  lua_setfield(L, -2, "Add");
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
  lua_setglobal(L, "raw");
}

constexpr int kCallsPerIteration = 1000;

void RunLoop(benchmark::State& state, const char* global) {
  lua_State* L = lua::LuaEnv::Get().L();
  luaL_loadstring(L, kLoop);
  int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_getglobal(L, global);
    lua_pushinteger(L, kCallsPerIteration);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      lua_pop(L, 1);
      break;
    }
  }
  luaL_unref(L, LUA_REGISTRYINDEX, fn);
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

void BM_MethodCall_RawBaseline(benchmark::State& state) { RunLoop(state, "raw"); }
void BM_MethodCall_Bridge(benchmark::State& state) { RunLoop(state, "checked"); }
void BM_MethodCall_BridgeWithFields(benchmark::State& state) { RunLoop(state, "checked_fields"); }

void BM_TableCall_RawBaseline(benchmark::State& state) {
  lua_State* L = lua::LuaEnv::Get().L();
  lua_getglobal(L, "Script");
  int table = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, table);
    lua_getfield(L, -1, "OnTick");
    lua_pushvalue(L, -2);
    lua_pushinteger(L, 1);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) lua_pop(L, 1);
    lua_pop(L, 1);
  }
  luaL_unref(L, LUA_REGISTRYINDEX, table);
}

// The same raw sequence with a traceback message handler, which the bridge needs so that a
// failing script reports where it failed.
void BM_TableCall_RawWithHandler(benchmark::State& state) {
  lua_State* L = lua::LuaEnv::Get().L();
  lua_getglobal(L, "Script");
  int table = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_pushcfunction(L, &lua::LuaEnv::TracebackHandler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, table);
    lua_getfield(L, -1, "OnTick");
    lua_pushvalue(L, -2);
    lua_pushinteger(L, 1);
    if (lua_pcall(L, 2, 0, -5) != LUA_OK) lua_pop(L, 1);
    lua_pop(L, 2);
  }
  luaL_unref(L, LUA_REGISTRYINDEX, table);
}

void BM_TableCall_Bridge(benchmark::State& state) {
  lua::LuaRef table = lua::LuaRef::Global("Script");
  for (auto _ : state) {
    auto r = lua::CallTableFunction(table, "OnTick", table, 1);
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_MethodCall_RawBaseline)->Apply(quen::bench::Fastest);
BENCHMARK(BM_MethodCall_Bridge)->Apply(quen::bench::Fastest);
BENCHMARK(BM_MethodCall_BridgeWithFields)->Apply(quen::bench::Fastest);
BENCHMARK(BM_TableCall_RawBaseline)->Apply(quen::bench::Fastest);
BENCHMARK(BM_TableCall_RawWithHandler)->Apply(quen::bench::Fastest);
BENCHMARK(BM_TableCall_Bridge)->Apply(quen::bench::Fastest);


}  // namespace

int main(int argc, char** argv) {
  quen::bench::InitializeInterleaved(argc, argv);
  engine::Runtime run;
  lua_State* L = lua::LuaEnv::Get().L();
  SetupRaw(L);
  static auto counter = std::make_shared<Counter>();
  lua::PushObject(L, counter.get());
  lua_setglobal(L, "checked");
  static auto with_fields = std::make_shared<FieldCounter>();
  lua::PushObject(L, with_fields.get());
  lua_setglobal(L, "checked_fields");
  luaL_dostring(L, "Script = { n = 0 } function Script.OnTick(self, k) self.n = self.n + k end");
  // The ratios the targets are stated in, from the results of this run.
  quen::bench::SummaryReporter reporter(
      [](const quen::bench::Times& t) {
        std::printf("\nchecked method call / raw lua_CFunction: %.2fx (target <= 1.5x)\n",
                    quen::bench::Ratio(t, "BM_MethodCall_Bridge", "BM_MethodCall_RawBaseline"));
        std::printf("  same, on a class that also has fields: %.2fx\n",
                    quen::bench::Ratio(t, "BM_MethodCall_BridgeWithFields", "BM_MethodCall_RawBaseline"));
        std::printf("table function call by name / raw getfield+pcall: %.2fx (target <= 1.3x)\n",
                    quen::bench::Ratio(t, "BM_TableCall_Bridge", "BM_TableCall_RawBaseline"));
        std::printf("  same / raw getfield+pcall with a traceback handler: %.2fx\n",
                    quen::bench::Ratio(t, "BM_TableCall_Bridge", "BM_TableCall_RawWithHandler"));
      },
      true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
