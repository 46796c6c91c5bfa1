#include "platform/lua/call.h"

#include "platform/lua/common/stack_guard.h"

namespace quen::lua {

namespace detail {

OptionalResults CallPushed(lua_State* L, int nargs) {
  int base = lua_gettop(L) - nargs - 1;
  LuaEnv::Get().Call(nargs, LUA_MULTRET);
  int n = lua_gettop(L) - base;
  if (n <= 0) return std::nullopt;
  LuaResults results;
  results.reserve(n);
  for (int i = base + 1; i <= base + n; ++i) results.push_back(LuaRef::FromStack(L, i));
  lua_settop(L, base);
  return results;
}

OptionalResults FinishCallSlow(lua_State* L, int handler, int status, int kept) {
  if (status != LUA_OK) {
    // Leave only the error value above what the caller had.
    lua_replace(L, handler);
    lua_settop(L, handler);
    LuaEnv::ThrowCallError(L, status);
  }
  int first = handler + kept + 1;
  int n = lua_gettop(L) - first + 1;
  if (n <= 0) {
    lua_settop(L, handler - 1);
    return std::nullopt;
  }
  LuaResults results;
  results.reserve(n);
  for (int i = first; i < first + n; ++i) results.push_back(LuaRef::FromStack(L, i));
  lua_settop(L, handler - 1);
  return results;
}

bool PushTableFunction(lua_State* L, const LuaRef& table, std::string_view name) {
  int top = lua_gettop(L);
  table.Push(L);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_settop(L, top);
    return false;
  }
  lua_pushlstring(L, name.data(), name.size());
  if (lua_gettable(L, -2) != LUA_TFUNCTION) {
    lua_settop(L, top);
    return false;
  }
  lua_remove(L, -2);
  return true;
}

}  // namespace detail

OptionalResults CallFunctionWithList(const LuaRef& fn, const std::vector<LuaValue>& args) {
  lua_State* L = LuaEnv::Get().L();
  QUEN_LUA_BALANCE(L, 0);
  luaL_checkstack(L, static_cast<int>(args.size()) + 4, "too many arguments");
  fn.Push(L);
  for (const auto& a : args) a.Push(L);
  return detail::CallPushed(L, static_cast<int>(args.size()));
}

LuaRef GetField(const LuaRef& table, std::string_view name) {
  if (!table.isTable()) return {};
  lua_State* L = LuaEnv::Get().L();
  QUEN_LUA_BALANCE(L, 0);
  table.Push(L);
  lua_pushlstring(L, name.data(), name.size());
  lua_gettable(L, -2);
  LuaRef out = LuaRef::Pop(L);
  lua_pop(L, 1);
  return out;
}

void LuaInterface::ThrowNoSuchFunction(std::string_view name) {
  throw LuaError("no such function " + std::string(name), "");
}

TableBuilder::TableBuilder() : table_(LuaRef::NewTable()) {}

}  // namespace quen::lua
