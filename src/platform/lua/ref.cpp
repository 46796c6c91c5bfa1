#include "platform/lua/ref.h"

#include "platform/lua/env.h"
#include "platform/lua/common/stack_guard.h"

namespace quen::lua {

LuaRef LuaRef::FromStack(lua_State* L, int index) {
  QUEN_LUA_BALANCE(L, 0);
  lua_pushvalue(L, index);
  return Pop(L);
}

LuaRef LuaRef::Pop(lua_State* L) {
  QUEN_LUA_BALANCE(L, -1);
  LuaRef r;
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return r;
  }
  r.ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
  r.env_ = &LuaEnv::Get();
  r.serial_ = r.env_->serial();
  return r;
}

LuaRef LuaRef::Global(const char* name) {
  lua_State* L = LuaEnv::Get().L();
  QUEN_LUA_BALANCE(L, 0);
  lua_getglobal(L, name);
  return Pop(L);
}

LuaRef LuaRef::NewTable() {
  lua_State* L = LuaEnv::Get().L();
  QUEN_LUA_BALANCE(L, 0);
  lua_newtable(L);
  return Pop(L);
}

LuaRef::LuaRef(const LuaRef& o) {
  if (o.valid()) {
    lua_State* L = o.env_->L();
    o.Push(L);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    env_ = o.env_;
    serial_ = o.serial_;
  }
}

LuaRef& LuaRef::operator=(const LuaRef& o) {
  if (this == &o) return *this;
  LuaRef copy(o);
  *this = std::move(copy);
  return *this;
}

LuaRef::LuaRef(LuaRef&& o) noexcept : ref_(o.ref_), env_(o.env_), serial_(o.serial_) { o.ref_ = LUA_NOREF; }

LuaRef& LuaRef::operator=(LuaRef&& o) noexcept {
  if (this != &o) {
    Release();
    ref_ = o.ref_;
    env_ = o.env_;
    serial_ = o.serial_;
    o.ref_ = LUA_NOREF;
  }
  return *this;
}

LuaRef::~LuaRef() { Release(); }

void LuaRef::Release() {
  if (valid()) luaL_unref(env_->L(), LUA_REGISTRYINDEX, ref_);
  ref_ = LUA_NOREF;
}


int LuaRef::type() const {
  if (!valid()) return LUA_TNIL;
  lua_State* L = env_->L();
  QUEN_LUA_BALANCE(L, 0);
  int t = lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
  lua_pop(L, 1);
  return t;
}


bool LuaRef::operator==(const LuaRef& o) const {
  if (!valid() || !o.valid()) return !valid() && !o.valid();
  if (env_ != o.env_) return false;
  lua_State* L = env_->L();
  QUEN_LUA_BALANCE(L, 0);
  Push(L);
  o.Push(L);
  bool eq = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return eq;
}

LuaRef LuaRef::Get(const char* key) const {
  if (!isTable()) return {};
  lua_State* L = env_->L();
  QUEN_LUA_BALANCE(L, 0);
  Push(L);
  lua_getfield(L, -1, key);
  LuaRef out = Pop(L);
  lua_pop(L, 1);
  return out;
}

std::string LuaRef::GetString(const char* key, const std::string& def) const {
  if (!isTable()) return def;
  lua_State* L = env_->L();
  QUEN_LUA_BALANCE(L, 0);
  Push(L);
  lua_getfield(L, -1, key);
  std::string out = def;
  if (lua_type(L, -1) == LUA_TSTRING) {
    size_t n;
    const char* s = lua_tolstring(L, -1, &n);
    out.assign(s, n);
  }
  lua_pop(L, 2);
  return out;
}

double LuaRef::GetNumber(const char* key, double def) const {
  if (!isTable()) return def;
  lua_State* L = env_->L();
  QUEN_LUA_BALANCE(L, 0);
  Push(L);
  lua_getfield(L, -1, key);
  double out = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : def;
  lua_pop(L, 2);
  return out;
}

std::string LuaRef::ToString() const {
  if (!valid()) return "nil";
  lua_State* L = env_->L();
  QUEN_LUA_BALANCE(L, 0);
  Push(L);
  size_t n;
  const char* s = luaL_tolstring(L, -1, &n);
  std::string out(s, n);
  lua_pop(L, 2);
  return out;
}

}  // namespace quen::lua
