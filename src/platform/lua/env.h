// The one Lua environment of the run, and the error type that carries Lua failures into C++.
#pragma once

#include <lua.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/core/script_stack.h"

namespace quen::lua {

// A Lua error (compile or run) raised to a native caller: the Lua message, and the traceback
// where the error happened.
class LuaError : public engine::ScriptError {
 public:
  using engine::ScriptError::ScriptError;
};

class LuaEnv {
 public:
  // The current run's environment; made, with the standard libraries, the CS root and the
  // built-in modules, on first use, and closed with the run.
  static LuaEnv& Get() { return engine::Runtime::Current().Service<LuaEnv>(); }
  static LuaEnv* Find() {
    engine::Runtime* r = engine::Runtime::CurrentOrNull();
    return r ? r->FindService<LuaEnv>() : nullptr;
  }
  static bool Exists() { return Find() != nullptr; }
  // Whether the environment of this serial number is still open (references made in an
  // environment that has been closed are inert).
  static bool IsOpen(const LuaEnv* env, uint64_t serial) {
    for (const LuaEnv* e : open_)
      if (e == env) return e->serial_ == serial;
    return false;
  }

  LuaEnv();
  ~LuaEnv();
  LuaEnv(const LuaEnv&) = delete;
  LuaEnv& operator=(const LuaEnv&) = delete;

  lua_State* L() const { return L_; }
  uint64_t serial() const { return serial_; }

  // Calls the function below nargs arguments on the stack, with a traceback handler. On success
  // leaves nresults (or all, with LUA_MULTRET) results; on failure pops everything it used and
  // throws LuaError.
  void Call(int nargs, int nresults);
  // Turns a failed call's error value (left by the traceback handler on L) into LuaError; pops it.
  [[noreturn]] void ThrowCallError(int status) { ThrowCallError(L_, status); }
  [[noreturn]] static void ThrowCallError(lua_State* L, int status);
  static int TracebackHandler(lua_State* L);
  // Loads a chunk; throws LuaError on a compile error; leaves the function on the stack.
  void Load(std::string_view code, const std::string& chunk_name);
  // Loads and runs a chunk in the global environment; leaves its results on the stack and returns
  // how many.
  int Run(std::string_view code, const std::string& chunk_name);

  // The Lua traceback of the running code, or empty outside Lua.
  std::string Traceback() const;

 private:
  static inline std::vector<const LuaEnv*> open_;
  lua_State* L_;
  uint64_t serial_;
};

}  // namespace quen::lua
