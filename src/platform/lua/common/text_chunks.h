// Lua states that run only source text. Precompiled (binary) chunks are not checked by Lua's
// loader, so mutated bytecode handed to `load` can crash the process; every road from a script
// to the loader is given text mode: `load`, `loadfile`, `dofile` and the Lua-file searcher of
// `require`. Header-only, so that every state in the program (the shell's, the dev server's) can
// use it.
#pragma once

#include <lua.hpp>

namespace quen::lua {

namespace text_chunks_detail {

// load(chunk [, chunkname [, mode [, env]]]) and loadfile(filename [, mode [, env]]): the standard
// function (upvalue 1) called with mode "t". Whether env was given at all matters to Lua (nil
// there sets the chunk's environment to nil), so it is passed on only when it was given.
template <int kModeArg>
inline int WithTextMode(lua_State* L) {
  const bool has_env = lua_gettop(L) > kModeArg;
  lua_settop(L, kModeArg + 1);  // missing arguments read as nil from here on
  const int base = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  for (int i = 1; i < kModeArg; ++i) lua_pushvalue(L, i);
  lua_pushliteral(L, "t");
  if (has_env) lua_pushvalue(L, kModeArg + 1);
  lua_call(L, has_env ? kModeArg + 1 : kModeArg, LUA_MULTRET);
  return lua_gettop(L) - base;
}

inline int DoFile(lua_State* L) {
  const char* name = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  if (luaL_loadfilex(L, name, "t") != LUA_OK) return lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - 1;
}

// require's searcher for Lua files on package.path (upvalue 1: the package table).
inline int SearchLuaFile(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_getfield(L, lua_upvalueindex(1), "searchpath");
  lua_pushstring(L, name);
  lua_getfield(L, lua_upvalueindex(1), "path");
  if (lua_type(L, -1) != LUA_TSTRING) return luaL_error(L, "'package.path' must be a string");
  lua_call(L, 2, 2);
  if (lua_isnil(L, -2)) return 1;  // the text of where it looked
  lua_pop(L, 1);
  const char* file = lua_tostring(L, -1);
  if (luaL_loadfilex(L, file, "t") != LUA_OK)
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file, lua_tostring(L, -1));
  lua_insert(L, -2);  // the loader, then the file name as its extra value
  return 2;
}

inline void Replace(lua_State* L, const char* name, lua_CFunction fn, bool wraps) {
  if (wraps) {
    lua_getglobal(L, name);
    lua_pushcclosure(L, fn, 1);
  } else {
    lua_pushcfunction(L, fn);
  }
  lua_setglobal(L, name);
}

}  // namespace text_chunks_detail

// Call after luaL_openlibs.
inline void RefuseBinaryChunks(lua_State* L) {
  namespace d = text_chunks_detail;
  d::Replace(L, "load", &d::WithTextMode<3>, true);
  d::Replace(L, "loadfile", &d::WithTextMode<2>, true);
  d::Replace(L, "dofile", &d::DoFile, false);
  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "searchers");
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, -2);
      lua_pushcclosure(L, &d::SearchLuaFile, 1);
      lua_rawseti(L, -2, 2);  // the Lua-file searcher; the preload searcher (1) stays
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

}  // namespace quen::lua
