// The one Lua environment of the run, and the error type that carries Lua failures into C++.
#pragma once

#include <lua.hpp>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/runtime.h"
#include "platform/core/script_stack.h"

namespace quen::lua {

// A Lua error (compile or run) raised to a native caller: the Lua message, and the traceback
// where the error happened. `origin` is the Lua stack the traceback was taken on, when known.
class LuaError : public engine::ScriptError {
 public:
  LuaError(std::string message, std::string traceback, lua_State* origin = nullptr)
      : engine::ScriptError(std::move(message), std::move(traceback)), origin_(origin) {}
  lua_State* origin() const { return origin_; }

 private:
  lua_State* origin_;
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
  // The traceback to report for an error with message `message` on the stack `of`, from `level`
  // (seen from L). When the error is one that a native function called from Lua passed back (see
  // NoteCrossing), the frames where it really happened come first, so that an error inside a
  // callback that native code made keeps the callback's own frames.
  std::string TracebackOf(lua_State* L, lua_State* of, std::string_view message, int level);

  // A native function called from Lua is about to raise a script error to its Lua caller (a
  // callback it made failed): the error's own traceback is kept for TracebackOf.
  void NoteCrossing(const engine::ScriptError& e);

  // Chunks shown under another name in reports: a chunk loaded as `chunk_name` (a renamed script,
  // "d0/8c8f96a0c0ec90") is reported as `source` ("Product/Lua/Init.lua") with its loaded name
  // beside it: `Product/Lua/Init.lua:18 (d0/8c8f96a0c0ec90): ...`.
  void SetChunkSource(const std::string& chunk_name, std::string source);
  // The text with each reference to such a chunk shown that way, and each file name Lua shortened
  // ("...ripts/UI/Login/Login.lua", names past 59 characters) whole again.
  std::string Readable(std::string text) const;

 private:
  struct Crossing {
    std::string message;
    std::string traceback;
    lua_State* origin = nullptr;
  };
  static inline std::vector<const LuaEnv*> open_;
  lua_State* L_;
  uint64_t serial_;
  std::optional<Crossing> crossing_;
  std::map<std::string, std::string, std::less<>> chunk_sources_;
  std::map<std::string, std::string> shortened_files_;  // as Lua shows it → the whole name
};

// A lua_CFunction: its arguments joined as print joins them (tostring of each, tabs between), as
// one string. Call it protected: __tostring may raise.
int JoinAsPrint(lua_State* L);

// For a native function's catch (...) block: pushes the message of the exception being handled
// (a script error crossing back into Lua is noted, see LuaEnv::NoteCrossing). The caller then
// raises it with lua_error once no C++ frame with destructors is left on the way.
void PushCurrentException(lua_State* L);

}  // namespace quen::lua
