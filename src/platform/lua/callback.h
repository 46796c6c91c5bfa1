// Lua functions as native callbacks, and the argument-less events that scripts subscribe to.
#pragma once

#include <functional>
#include <vector>

#include "platform/lua/call.h"
#include "platform/lua/stack.h"

namespace quen::lua {

// An argument-less multicast event. Scripts add and remove Lua functions with obj:Name("+", fn) /
// ("-", fn); native code adds functions of its own and raises it. A listener's error stops the
// raise and reaches the raiser, as a multicast delegate would.
class Event {
 public:
  int Add(std::function<void()> fn);
  void Add(const LuaRef& fn);
  void Remove(int id);
  void Remove(const LuaRef& fn);
  void Clear() { listeners_.clear(); }
  void Invoke();
  void operator()() { Invoke(); }
  size_t Count() const { return listeners_.size(); }

 private:
  struct Listener {
    int id;
    LuaRef lua;
    std::function<void()> native;
  };
  std::vector<Listener> listeners_;
  int next_id_ = 1;
};

// obj:Event(op, fn): op is "+" or "-".
int EventOperation(lua_State* L, Event& event, int index);

// A Lua function (or nil) as a std::function. The function is held by reference while the
// std::function lives; calling it follows the usual conventions (errors become LuaError).
template <class R, class... A>
struct Stack<std::function<R(A...)>> {
  static std::function<R(A...)> Check(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return {};
    if (lua_type(L, i) != LUA_TFUNCTION) throw ArgError(L, i, "function");
    LuaRef fn = LuaRef::FromStack(L, i);
    return [fn](A... args) -> R {
      if constexpr (std::is_void_v<R>) {
        CallFunction(fn, args...);
      } else {
        auto results = CallFunction(fn, args...);
        if (!results || results->empty()) return R{};
        lua_State* L = LuaEnv::Get().L();
        (*results)[0].Push(L);
        R r = Read<R>(L, -1);
        lua_pop(L, 1);
        return r;
      }
    };
  }
  static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || lua_type(L, i) == LUA_TFUNCTION; }
  static void Push(lua_State* L, const std::function<R(A...)>& f);
};

// Native functions pushed to Lua become C closures owning a copy of the std::function.
void PushNativeFunction(lua_State* L, std::function<int(lua_State*)> body);

template <class R, class... A>
void Stack<std::function<R(A...)>>::Push(lua_State* L, const std::function<R(A...)>& f) {
  if (!f) {
    lua_pushnil(L);
    return;
  }
  PushNativeFunction(L, [f](lua_State* L) -> int {
    int base = 1;
    auto call = [&]<size_t... I>(std::index_sequence<I...>) {
      if constexpr (std::is_void_v<R>) {
        f(Read<std::decay_t<A>>(L, base + static_cast<int>(I))...);
        return 0;
      } else {
        ::quen::lua::Push(L, f(Read<std::decay_t<A>>(L, base + static_cast<int>(I))...));
        return 1;
      }
    };
    return call(std::index_sequence_for<A...>{});
  });
}

}  // namespace quen::lua
