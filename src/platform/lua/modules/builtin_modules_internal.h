// Openers of the built-in modules, each a lua_CFunction that leaves the module table.
#pragma once

#include <lua.hpp>

namespace quen::lua {
namespace pb {
int OpenPb(lua_State* L);
int OpenProtoc(lua_State* L);
int OpenPbConv(lua_State* L);
int OpenPbIo(lua_State* L);
int OpenPbBuffer(lua_State* L);
int OpenPbSlice(lua_State* L);
}  // namespace pb
namespace json {
int OpenRapidjson(lua_State* L);
}  // namespace json
}  // namespace quen::lua
