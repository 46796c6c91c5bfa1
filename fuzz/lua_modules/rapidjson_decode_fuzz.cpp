// Feeds arbitrary text to rapidjson.decode; what decodes is encoded again (both ways of
// writing), and a decode failure must come back as nil and a message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "platform/lua/modules/builtin_modules.h"

namespace {

constexpr const char* kSetup = R"lua(
json = require "rapidjson"
function check(text)
  local v, err = json.decode(text)
  if v == nil then
    assert(type(err) == "string" and err:find("offset", 1, true), tostring(err))
    return
  end
  local sorted = {sort_keys = true}
  local s, eerr = json.encode(v, sorted)
  if s == nil then
    assert(eerr:find("nesting", 1, true), eerr)
    return
  end
  assert(json.encode(json.decode(s), sorted) == s, "a second round gives the same text")
  assert(json.encode(v, {pretty = true}))
end
)lua";

lua_State* State() {
  static lua_State* L = [] {
    lua_State* s = luaL_newstate();
    luaL_openlibs(s);
    quen::lua::RegisterBuiltinModules(s);
    if (luaL_dostring(s, kSetup) != LUA_OK) {
      std::fprintf(stderr, "setup failed: %s\n", lua_tostring(s, -1));
      std::abort();
    }
    return s;
  }();
  return L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = State();
  lua_getglobal(L, "check");
  lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::abort();
  }
  return 0;
}
