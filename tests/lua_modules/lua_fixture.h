// A Lua state with the built-in modules, for tests that drive them from Lua.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <lua.hpp>

namespace quen::lua::testing {

// Every state has the globals `eq(got, want[, what])` and `fails(words, f, ...)` (f raises an
// error containing `words`) for the scripts' own checks.
class LuaTest : public ::testing::Test {
 protected:
  LuaTest();
  ~LuaTest() override;

  // Runs a chunk; the test fails with the Lua message when it raises.
  void Run(std::string_view code, std::string_view name = "test");
  // Runs a chunk that must raise; returns the message.
  std::string RunError(std::string_view code);
  // Runs a chunk returning one string.
  std::string Eval(std::string_view code);

  lua_State* L;
};

// A named Lua chunk, for tables of test scripts.
struct ScriptCase {
  const char* name;
  const char* code;
};

inline std::ostream& operator<<(std::ostream& os, const ScriptCase& c) { return os << c.name; }

// Where the repository's files are, for schema fixtures.
std::string SourcePath(std::string_view relative);

}  // namespace quen::lua::testing
