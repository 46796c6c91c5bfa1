// The native modules every script can `require`: "pb" (protobuf) with "pb.conv", "pb.io",
// "pb.buffer" and "pb.slice", "protoc" (.proto text for "pb") and "rapidjson" (JSON).
#pragma once

#include <lua.hpp>

namespace quen::lua {

// Puts the modules into package.preload of `L`; `require` opens them on first use.
void RegisterBuiltinModules(lua_State* L);

}  // namespace quen::lua
