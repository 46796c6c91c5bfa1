// The one Lua state a fuzz target keeps for its whole run, with the built-in modules and the
// target's own Lua checks loaded.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "platform/lua/modules/builtin_modules.h"

namespace quen::fuzz {

inline lua_State* ScriptedState(const char* setup) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  quen::lua::RegisterBuiltinModules(L);
  if (luaL_dostring(L, setup) != LUA_OK) {
    std::fprintf(stderr, "setup failed: %s\n", lua_tostring(L, -1));
    std::abort();
  }
  return L;
}

// The state of this fuzz target, made with `setup` on the first call.
inline lua_State* SharedState(const char* setup) {
  static lua_State* L = ScriptedState(setup);
  return L;
}

// Calls the global `check` with the `nargs` values on the stack; a Lua error is a finding.
inline void Check(lua_State* L, int nargs) {
  lua_getglobal(L, "check");
  lua_insert(L, -nargs - 1);
  if (lua_pcall(L, nargs, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::abort();
  }
}

}  // namespace quen::fuzz
