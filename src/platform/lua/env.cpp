#include "platform/lua/env.h"

#include "platform/base/log.h"
#include "platform/lua/common/text_chunks.h"

#include "platform/lua/modules/builtin_modules.h"

namespace quen::lua {

void InstallScriptRoot(lua_State* L);  // bind.cpp

namespace {

int TracebackToTable(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (!msg) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      msg = lua_tostring(L, -1);
    } else {
      msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
  }
  // The message, and the traceback as a second value kept in a table: {message, traceback}.
  lua_createtable(L, 2, 0);
  lua_pushstring(L, msg);
  lua_rawseti(L, -2, 1);
  luaL_traceback(L, L, nullptr, 1);
  lua_rawseti(L, -2, 2);
  return 1;
}

// print(...): Lua's own joining (tostring of each, tabs between), into the log's print sink, so
// that what a script prints is in the log file too.
int Print(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    luaL_tolstring(L, i, nullptr);
    if (i > 1) luaL_addchar(&b, '\t');
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  size_t len;
  const char* text = lua_tolstring(L, -1, &len);
  log::Print(std::string_view(text, len));
  return 0;
}

}  // namespace

int LuaEnv::TracebackHandler(lua_State* L) { return TracebackToTable(L); }

LuaEnv::LuaEnv() {
  static uint64_t next_serial = 0;
  serial_ = ++next_serial;
  L_ = luaL_newstate();
  luaL_openlibs(L_);
  lua_register(L_, "print", Print);
  RefuseBinaryChunks(L_);
  InstallScriptRoot(L_);
  RegisterBuiltinModules(L_);
  open_.push_back(this);
  // Native failures logged while Lua runs carry the Lua traceback of the run that is current.
  log::SetStackProvider([] {
    LuaEnv* env = Find();
    return env ? env->Traceback() : std::string();
  });
}

LuaEnv::~LuaEnv() {
  std::erase(open_, this);
  lua_close(L_);
}

void LuaEnv::Call(int nargs, int nresults) {
  lua_State* L = L_;
  int fn = lua_gettop(L) - nargs;
  lua_pushcfunction(L, TracebackHandler);
  lua_insert(L, fn);
  int status = lua_pcall(L, nargs, nresults, fn);
  if (status == LUA_OK) {
    lua_remove(L, fn);
    return;
  }
  lua_remove(L, fn);
  ThrowCallError(status);
}

void LuaEnv::ThrowCallError(lua_State* L, int status) {
  std::string message, traceback;
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_rawgeti(L, -1, 1);
    if (const char* m = lua_tostring(L, -1)) message = m;
    lua_pop(L, 1);
    lua_rawgeti(L, -1, 2);
    if (const char* t = lua_tostring(L, -1)) traceback = t;
    lua_pop(L, 1);
  } else if (const char* m = lua_tostring(L, -1)) {
    message = m;  // memory errors bypass the handler
  }
  lua_pop(L, 1);
  throw LuaError(message, traceback);
}

void LuaEnv::Load(std::string_view code, const std::string& chunk_name) {
  int status = luaL_loadbufferx(L_, code.data(), code.size(), chunk_name.c_str(), "t");
  if (status != LUA_OK) {
    std::string message = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "cannot load chunk";
    lua_pop(L_, 1);
    throw LuaError(message, "");
  }
}

int LuaEnv::Run(std::string_view code, const std::string& chunk_name) {
  int base = lua_gettop(L_);
  Load(code, chunk_name);
  Call(0, LUA_MULTRET);
  return lua_gettop(L_) - base;
}

std::string LuaEnv::Traceback() const {
  lua_Debug ar;
  if (!lua_getstack(L_, 0, &ar)) return {};
  luaL_traceback(L_, L_, nullptr, 0);
  std::string out = lua_tostring(L_, -1);
  lua_pop(L_, 1);
  return out;
}

}  // namespace quen::lua
