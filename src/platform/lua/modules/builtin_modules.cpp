#include "platform/lua/modules/builtin_modules.h"

#include "platform/lua/modules/builtin_modules_internal.h"

namespace quen::lua {

void RegisterBuiltinModules(lua_State* L) {
  static const luaL_Reg kModules[] = {
      {"pb", pb::OpenPb},
      {"pb.conv", pb::OpenPbConv},
      {"pb.io", pb::OpenPbIo},
      {"pb.buffer", pb::OpenPbBuffer},
      {"pb.slice", pb::OpenPbSlice},
      {"protoc", pb::OpenProtoc},
      {"rapidjson", json::OpenRapidjson},
  };
  luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
  for (const luaL_Reg& m : kModules) {
    lua_pushcfunction(L, m.func);
    lua_setfield(L, -2, m.name);
  }
  lua_pop(L, 1);
}

}  // namespace quen::lua
