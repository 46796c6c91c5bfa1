// Calling into Lua, the way every part of the shell does it:
//  - a script table's function is looked up by name and called with an explicit argument list,
//    element by element; there is no implicit self (pass the table first where the script writes a
//    method);
//  - the results come back as a list, or null when the function returned nothing;
//  - native code builds plain tables for scripts with string keys;
//  - a global table can be bound to a native interface: each operation calls the table's function
//    of the same name as a method, and a missing function raises "no such function " + its name;
//  - every Lua error, a compile error included, is raised to the native caller as LuaError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lua/env.h"
#include "platform/lua/ref.h"
#include "platform/lua/stack.h"
#include "platform/lua/common/stack_guard.h"

namespace quen::lua {

using OptionalResults = std::optional<LuaResults>;

namespace detail {
// Calls the function pushed below nargs arguments; collects the results.
OptionalResults CallPushed(lua_State* L, int nargs);
// The fast form: BeginCall pushes the error handler and returns its index; the caller pushes the
// function and the arguments; FinishCall runs it and collects the results.
inline int BeginCall(lua_State* L) {
  lua_pushcfunction(L, &LuaEnv::TracebackHandler);
  return lua_gettop(L);
}
// `kept` values sit between the handler and the function (a table looked up in); they are dropped
// with the rest.
OptionalResults FinishCallSlow(lua_State* L, int handler, int status, int kept);
inline OptionalResults FinishCall(lua_State* L, int handler, int nargs, int kept = 0) {
  int status = lua_pcall(L, nargs, LUA_MULTRET, handler);
  // The common case of a script callback: it succeeded and returned nothing.
  if (status == LUA_OK && lua_gettop(L) == handler + kept) [[likely]] {
    lua_settop(L, handler - 1);
    return std::nullopt;
  }
  return FinishCallSlow(L, handler, status, kept);
}
// Pushes table[name] when it is a function and returns true; pushes nothing otherwise.
bool PushTableFunction(lua_State* L, const LuaRef& table, std::string_view name);
// The table itself passed as an argument (a method's self) is copied from where it already sits.
template <class V>
inline void PushArgument(lua_State* L, const V& value, const LuaRef& table, int table_index) {
  if constexpr (std::is_same_v<V, LuaRef>) {
    if (&value == &table) {
      lua_pushvalue(L, table_index);
      return;
    }
  }
  ::quen::lua::Push(L, value);
}

// Pushes the table and then table[name]; false (and nothing left) when it is no function.
inline bool PushTableFunctionKeep(lua_State* L, const LuaRef& table, const char* name) {
  if (!table.valid() || lua_rawgeti(L, LUA_REGISTRYINDEX, table.id()) != LUA_TTABLE) [[unlikely]] {
    if (table.valid()) lua_pop(L, 1);
    return false;
  }
  if (lua_getfield(L, -1, name) != LUA_TFUNCTION) [[unlikely]] {
    lua_pop(L, 2);
    return false;
  }
  return true;
}
}

// Calls a Lua function with these arguments. Null when it returned nothing.
// The stack to call a referenced value on: its own environment's, or the current one's for a
// reference that holds nothing (the call then fails as a call of nil does).
inline lua_State* CallState(const LuaRef& target) {
  lua_State* L = target.state();
  return L ? L : LuaEnv::Get().L();
}

template <class... A>
OptionalResults CallFunction(const LuaRef& fn, const A&... args) {
  lua_State* L = CallState(fn);
  QUEN_LUA_BALANCE(L, 0);
  int handler = detail::BeginCall(L);
  fn.Push(L);
  (::quen::lua::Push(L, args), ...);
  return detail::FinishCall(L, handler, static_cast<int>(sizeof...(A)));
}

// Calls with a list of already-held values.
OptionalResults CallFunctionWithList(const LuaRef& fn, const std::vector<LuaValue>& args);

// The field `name` of a table (raw nil when absent or not a table).
LuaRef GetField(const LuaRef& table, std::string_view name);

// Convention 3: looks up `name` in the table; calls it when it holds a function. Returns the results
// (null when the function returned nothing, or when the field holds no function).
template <class... A>
OptionalResults CallTableFunction(const LuaRef& table, const char* name, const A&... args) {
  // A literal name hits Lua's string cache (keyed by the address), so no hashing per call; the
  // table stays under the function until the call is over.
  lua_State* L = CallState(table);
  QUEN_LUA_BALANCE(L, 0);
  int handler = detail::BeginCall(L);
  if (!detail::PushTableFunctionKeep(L, table, name)) {
    lua_settop(L, handler - 1);
    return std::nullopt;
  }
  (detail::PushArgument(L, args, table, handler + 1), ...);
  return detail::FinishCall(L, handler, static_cast<int>(sizeof...(A)), 1);
}

template <class... A>
OptionalResults CallTableFunction(const LuaRef& table, std::string_view name, const A&... args) {
  // Works on the stack alone: no references are made for the lookup (this runs every frame for
  // every script component).
  lua_State* L = CallState(table);
  QUEN_LUA_BALANCE(L, 0);
  int handler = detail::BeginCall(L);
  if (!detail::PushTableFunction(L, table, name)) {
    lua_settop(L, handler - 1);
    return std::nullopt;
  }
  (::quen::lua::Push(L, args), ...);
  return detail::FinishCall(L, handler, static_cast<int>(sizeof...(A)));
}

// Convention 5: a global table seen through a native interface.
class LuaInterface {
 public:
  LuaInterface() = default;
  explicit LuaInterface(LuaRef table) : table_(std::move(table)) {}
  static LuaInterface BindGlobal(const char* global_name) { return LuaInterface(LuaRef::Global(global_name)); }
  bool bound() const { return table_.isTable(); }
  const LuaRef& table() const { return table_; }

  // Calls table:name(args...). Throws LuaError("no such function " + name) when absent.
  template <class... A>
  OptionalResults Invoke(std::string_view name, const A&... args) const {
    LuaRef fn = GetField(table_, name);
    if (!fn.isFunction()) ThrowNoSuchFunction(name);
    return CallFunction(fn, table_, args...);
  }

 private:
  [[noreturn]] static void ThrowNoSuchFunction(std::string_view name);
  LuaRef table_;
};

// Convention 4: a new plain table for scripts.
class TableBuilder {
 public:
  TableBuilder();
  template <class V>
  TableBuilder& Set(const char* key, const V& value) {
    table_.Set(key, value);
    return *this;
  }
  LuaRef Build() const { return table_; }
  operator LuaRef() const { return table_; }

 private:
  LuaRef table_;
};

}  // namespace quen::lua
