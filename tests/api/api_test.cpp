// The script reference covers every declared type, its annotations load in Lua, and the copy kept
// in docs/ is the one the declarations make now.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>

#include "main/commands.h"
#include "platform/lua/script_reference.h"
#include "tests/support/run_fixture.h"

namespace quen {
namespace {

class ScriptReference : public test::RunFixture {
 protected:
  ScriptReference() : RunFixture(&cli::ShellTypes) {}
};

TEST_F(ScriptReference, CoversEveryTypeOfEveryLayer) {
  std::string md = lua::ScriptReferenceMarkdown(cli::ShellTypes());
  std::string annotations = lua::ScriptReferenceAnnotations(cli::ShellTypes());
  size_t types = 0;
  for (const engine::TypeTable* table : engine::TablesInLayerOrder(cli::ShellTypes()))
    for (auto type : table->types) {
      const engine::TypeInfo& t = type();
      if (!t.script_visible) continue;
      ++types;
      EXPECT_NE(md.find("### `CS." + t.FullName() + "`"), std::string::npos) << t.FullName() << " (" << table->library << ")";
      EXPECT_NE(annotations.find("CS." + t.FullName() + " = "), std::string::npos) << t.FullName();
    }
  EXPECT_GT(types, 100u);
}

TEST_F(ScriptReference, AnnotationsAreLuaThatRuns) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  std::string annotations = lua::ScriptReferenceAnnotations(cli::ShellTypes());
  int status = luaL_loadbufferx(L, annotations.data(), annotations.size(), "=annotations", "t");
  if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
  EXPECT_EQ(status, LUA_OK) << lua_tostring(L, -1);
  lua_close(L);
}

TEST_F(ScriptReference, TheCopyInDocsIsCurrent) {
  std::filesystem::path kept = std::filesystem::path(QUEN_SOURCE_DIR) / "docs" / "script-api.md";
  std::string now = lua::ScriptReferenceMarkdown(cli::ShellTypes());
  if (test::ReadFile(kept) != now) {
    std::filesystem::path made = std::filesystem::path(QUEN_BINARY_DIR) / "script-api.md";
    test::WriteFile(made, now);
    ADD_FAILURE() << kept << " is out of date with the type declarations; the current reference is in " << made
                  << " (`make api` rewrites the kept one)";
  }
}

}  // namespace
}  // namespace quen
