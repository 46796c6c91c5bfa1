// Runs a piece of Lua in the current run's environment and returns its first result as text
// (tostring); a Lua error is thrown as lua::LuaError.
#pragma once

#include <string>

#include "platform/lua/env.h"

namespace quen::test {

inline std::string EvalLua(const std::string& code) {
  lua::LuaEnv& env = lua::LuaEnv::Get();
  int n = env.Run(code, "test");
  std::string out;
  if (n > 0) out = luaL_tolstring(env.L(), -n, nullptr);
  lua_settop(env.L(), 0);
  return out;
}

}  // namespace quen::test
