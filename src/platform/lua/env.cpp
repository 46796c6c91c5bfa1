#include "platform/lua/env.h"

#include "platform/framework/log.h"
#include "platform/lua/text_chunks.h"

#if __has_include("platform/lua/modules/builtin_modules.h")
#include "platform/lua/modules/builtin_modules.h"
#define QUEN_HAVE_BUILTIN_MODULES 1
#endif

namespace quen::lua {

void InstallScriptRoot(lua_State* L);  // bind.cpp

namespace {

ModuleInstaller g_installer = nullptr;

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

}  // namespace

int LuaEnv::TracebackHandler(lua_State* L) { return TracebackToTable(L); }

void SetBuiltinModuleInstaller(ModuleInstaller installer) { g_installer = installer; }

void LuaEnv::Create() {
  instance_ = new LuaEnv();  // lives for the rest of the run
}

void LuaEnv::ResetForTests() {
  delete instance_;
  instance_ = nullptr;
  ++generation_;
}

LuaEnv::LuaEnv() {
  ++generation_;
  L_ = luaL_newstate();
  luaL_openlibs(L_);
  RefuseBinaryChunks(L_);
  InstallScriptRoot(L_);
#ifdef QUEN_HAVE_BUILTIN_MODULES
  RegisterBuiltinModules(L_);
#endif
  if (g_installer) g_installer(L_);
  log::SetStackProvider([] { return LuaEnv::Exists() ? LuaEnv::Get().Traceback() : std::string(); });
}

LuaEnv::~LuaEnv() {
  log::SetStackProvider(nullptr);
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

void LuaEnv::ThrowCallError(int status) {
  lua_State* L = L_;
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
