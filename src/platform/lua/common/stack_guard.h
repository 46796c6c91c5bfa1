// A check that a piece of native code leaves the Lua stack as it promised: `delta` more values
// than it found (negative: fewer). On in builds with QUEN_LUA_STACK_CHECKS (the sanitizer build);
// nothing at all otherwise. A block left by an exception is not checked: Lua errors and native
// exceptions leave the stack to whoever handles them.
#pragma once

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace quen::lua {

class StackGuard {
 public:
  StackGuard(lua_State* L, int delta, const char* where)
      : L_(L), expected_(lua_gettop(L) + delta), exceptions_(std::uncaught_exceptions()), where_(where) {}
  ~StackGuard() {
    if (std::uncaught_exceptions() != exceptions_) return;
    int top = lua_gettop(L_);
    if (top != expected_) {
      std::fprintf(stderr, "Lua stack out of balance in %s: %d values, %d expected\n", where_, top, expected_);
      std::abort();
    }
  }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  lua_State* L_;
  int expected_;
  int exceptions_;
  const char* where_;
};

}  // namespace quen::lua

#define QUEN_LUA_CONCAT_(a, b) a##b
#define QUEN_LUA_CONCAT(a, b) QUEN_LUA_CONCAT_(a, b)
#ifdef QUEN_LUA_STACK_CHECKS
#define QUEN_LUA_BALANCE(L, delta) ::quen::lua::StackGuard QUEN_LUA_CONCAT(quen_stack_guard_, __LINE__)(L, delta, __func__)
#else
#define QUEN_LUA_BALANCE(L, delta) ((void)0)
#endif
