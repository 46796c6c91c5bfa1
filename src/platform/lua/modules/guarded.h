// C++ exceptions turned into Lua errors at the edge of a lua_CFunction.
#pragma once

#include <exception>

#include <lua.hpp>

namespace quen::lua {

// Runs `body`, turning a C++ exception into a Lua error once the C++ frames are gone (Lua
// raises with longjmp, which must not cross a frame that still has objects to destroy).
template <class F>
int Guarded(lua_State* L, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    lua_pushstring(L, e.what());
  }
  return lua_error(L);
}

}  // namespace quen::lua
