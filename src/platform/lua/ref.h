// References from C++ to Lua values: tables, functions, anything. A reference keeps its value
// alive (in the registry) until the native side drops it.
#pragma once

#include <lua.hpp>

#include "platform/lua/env.h"

#include <string>
#include <vector>

namespace quen::lua {

class LuaRef {
 public:
  LuaRef() = default;
  // Takes the value at `index` (not popped).
  static LuaRef FromStack(lua_State* L, int index);
  // Pops the top value and takes it.
  static LuaRef Pop(lua_State* L);
  static LuaRef Global(const char* name);
  static LuaRef NewTable();

  LuaRef(const LuaRef& o);
  LuaRef& operator=(const LuaRef& o);
  LuaRef(LuaRef&& o) noexcept;
  LuaRef& operator=(LuaRef&& o) noexcept;
  ~LuaRef();

  // False for no reference, for a reference to nil, and once its environment has been closed.
  bool valid() const { return ref_ != LUA_NOREF && ref_ != LUA_REFNIL && LuaEnv::IsOpen(env_, serial_); }
  explicit operator bool() const { return valid(); }
  int type() const;  // LUA_T*; LUA_TNIL when not valid
  bool isTable() const { return type() == LUA_TTABLE; }
  bool isFunction() const { return type() == LUA_TFUNCTION; }

  // The state of the environment the value lives in (null when not valid).
  lua_State* state() const { return valid() ? env_->L() : nullptr; }

  // Pushes the value (nil when not valid) onto L, a stack of the same environment.
  void Push(lua_State* L) const {
    if (valid())
      lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    else
      lua_pushnil(L);
  }
  bool operator==(const LuaRef& o) const;  // raw equality of the values

  // Table access (raw). Get pushes nothing; it returns a reference.
  LuaRef Get(const char* key) const;
  std::string GetString(const char* key, const std::string& def = "") const;
  double GetNumber(const char* key, double def = 0) const;
  template <class V> void Set(const char* key, const V& value);

  std::string ToString() const;  // tostring() of the value, for messages
  int id() const { return ref_; }

 private:
  void Release();
  int ref_ = LUA_NOREF;
  const LuaEnv* env_ = nullptr;
  uint64_t serial_ = 0;
};

// A Lua value of any type, held by reference. What Lua functions return to native callers.
using LuaValue = LuaRef;
using LuaResults = std::vector<LuaValue>;

}  // namespace quen::lua
