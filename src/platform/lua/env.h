// The one Lua environment of the run, and the error type that carries Lua failures into C++.
#pragma once

#include <lua.hpp>

#include <stdexcept>
#include <string>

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
  // The environment; created, with the standard libraries, the CS root and the built-in modules,
  // on first use. It lives for the rest of the run.
  static LuaEnv& Get() {
    if (!instance_) [[unlikely]]
      Create();
    return *instance_;
  }
  static bool Exists() { return instance_ != nullptr; }
  // Tests only: closes the state and starts a fresh one. References into the old state become
  // inert.
  static void ResetForTests();

  lua_State* L() const { return L_; }
  // Bumped by every reset, so that references made before it know their state is gone.
  static int Generation() { return generation_; }

  // Calls the function below nargs arguments on the stack, with a traceback handler. On success
  // leaves nresults (or all, with LUA_MULTRET) results; on failure pops everything it used and
  // throws LuaError.
  void Call(int nargs, int nresults);
  // Turns a failed call's error value (left by the traceback handler) into LuaError; pops it.
  [[noreturn]] void ThrowCallError(int status);
  static int TracebackHandler(lua_State* L);
  // Loads a chunk; throws LuaError on a compile error; leaves the function on the stack.
  void Load(std::string_view code, const std::string& chunk_name);
  // Loads and runs a chunk in the global environment; leaves its results on the stack and returns
  // how many.
  int Run(std::string_view code, const std::string& chunk_name);

  // The Lua traceback of the running code, or empty outside Lua.
  std::string Traceback() const;

 private:
  LuaEnv();
  ~LuaEnv();
  static void Create();
  static inline LuaEnv* instance_ = nullptr;
  static inline int generation_ = 0;
  lua_State* L_;
};

// Hook for the built-in modules ("pb", "rapidjson"): set by the module library when it is linked in.
using ModuleInstaller = void (*)(lua_State*);
void SetBuiltinModuleInstaller(ModuleInstaller installer);

}  // namespace quen::lua
