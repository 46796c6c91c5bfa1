#include "tests/lua_modules/lua_fixture.h"

#include "platform/lua/modules/builtin_modules.h"

namespace quen::lua::testing {

namespace {

int Traceback(lua_State* L) {
  luaL_traceback(L, L, lua_tostring(L, 1), 1);
  return 1;
}

// Loads and runs `code`; on failure leaves the message on the stack and returns false.
bool Call(lua_State* L, std::string_view code, std::string_view name, int results) {
  lua_pushcfunction(L, Traceback);
  int handler = lua_gettop(L);
  std::string chunk = "=" + std::string(name);
  if (luaL_loadbuffer(L, code.data(), code.size(), chunk.c_str()) != LUA_OK) {
    lua_remove(L, handler);
    return false;
  }
  bool ok = lua_pcall(L, 0, results, handler) == LUA_OK;
  lua_remove(L, handler);
  return ok;
}

constexpr const char* kHelpers = R"lua(
function eq(got, want, what)
  if got ~= want then
    error(string.format("%s: want %s, got %s", what or "value", tostring(want), tostring(got)), 2)
  end
end
function fails(words, f, ...)
  local ok, err = pcall(f, ...)
  if ok then error("no error, wanted one with '" .. words .. "'", 2) end
  if not tostring(err):find(words, 1, true) then error("error '" .. tostring(err) .. "' lacks '" .. words .. "'", 2) end
end
)lua";

}  // namespace

LuaTest::LuaTest() : L(luaL_newstate()) {
  luaL_openlibs(L);
  RegisterBuiltinModules(L);
  lua_pushstring(L, QUEN_SOURCE_DIR);
  lua_setglobal(L, "SOURCE_DIR");
  Run(kHelpers, "helpers");
}

LuaTest::~LuaTest() { lua_close(L); }

void LuaTest::Run(std::string_view code, std::string_view name) {
  if (!Call(L, code, name, 0)) {
    ADD_FAILURE() << lua_tostring(L, -1);
    lua_pop(L, 1);
  }
}

std::string LuaTest::RunError(std::string_view code) {
  if (Call(L, code, "test", 0)) {
    ADD_FAILURE() << "expected an error from: " << code;
    return {};
  }
  std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
  lua_pop(L, 1);
  return message;
}

std::string LuaTest::Eval(std::string_view code) {
  if (!Call(L, code, "test", 1)) {
    ADD_FAILURE() << lua_tostring(L, -1);
    lua_pop(L, 1);
    return {};
  }
  size_t len = 0;
  const char* s = lua_tolstring(L, -1, &len);
  std::string out = s ? std::string(s, len) : "(nil)";
  lua_pop(L, 1);
  return out;
}

std::string SourcePath(std::string_view relative) { return std::string(QUEN_SOURCE_DIR) + "/" + std::string(relative); }

}  // namespace quen::lua::testing
