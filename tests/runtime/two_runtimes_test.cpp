// Two runs in one process, as a game client beside a scripted client: each has its own Lua
// state, world, settings and window module, and nothing of one is seen from the other.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/lua_window_run.h"
#include "lua/asset_mapper.h"
#include "lua/lua_module.h"
#include "platform/base/config.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/lua/env.h"
#include "tests/support/temp_dir.h"
#include "ui/ui_module.h"
#include "ui/ui_types.h"

namespace quen {
namespace {

using engine::Runtime;
using engine::World;

// A run with a Lua window "Login" in its built-in resources and packed scripts.
struct Client {
  explicit Client(const std::string& name) : run(std::make_unique<Runtime>()) {
    Runtime::Scope scope(*run);
    test::UseLuaWindowsIn(dir.path());
    test::WriteFile(dir / "res" / "UI" / "Login.prefab",
                    R"({"format": "quen.tree", "version": 1, "root": {"name": "Login"}})");
    test::WriteFile(dir / "packed" / "Lua" / "UI" / "Login" / "Login.lua",
                    AssetMapper::Encrypt("local M = {}\nfunction M.OnInit(self) end\nfunction M.OnOpen(self) opened = (opened or 0) + 1 end\nreturn M",
                                         AssetMapper::SECRET));
    lua::LuaEnv::Get().Run("who = '" + name + "'", "setup");
  }
  std::string Eval(const std::string& code) {
    Runtime::Scope scope(*run);
    lua::LuaEnv& env = lua::LuaEnv::Get();
    int n = env.Run(code, "test");
    std::string out = n > 0 ? luaL_tolstring(env.L(), -n, nullptr) : "";
    lua_settop(env.L(), 0);
    return out;
  }
  void Frames(int n) {
    Runtime::Scope scope(*run);
    for (int i = 0; i < n; ++i) World::Get().RunFrame();
  }
  test::TempDir dir;
  std::unique_ptr<Runtime> run;
};

TEST(TwoRuntimes, EachHasItsOwnLuaStateWorldAndWindows) {
  Client game("game"), bot("bot");
  EXPECT_NE(game.run.get(), bot.run.get());

  {
    Runtime::Scope scope(*game.run);
    Vornic::UI::UIModule::Instance().OpenWindow("Login");
  }
  game.Frames(3);
  bot.Frames(3);

  // The window is open in the game's run only, and its script ran in the game's Lua state.
  {
    Runtime::Scope scope(*game.run);
    EXPECT_TRUE(Vornic::UI::UIModule::Instance().IsOpen("Login"));
    EXPECT_NE(engine::GameObject::Find("Login"), nullptr);
  }
  {
    Runtime::Scope scope(*bot.run);
    EXPECT_FALSE(Vornic::UI::UIModule::Instance().IsOpen("Login"));
    EXPECT_EQ(engine::GameObject::Find("Login"), nullptr);
  }
  EXPECT_EQ(game.Eval("return who .. ' ' .. tostring(opened)"), "game 1");
  EXPECT_EQ(bot.Eval("return who .. ' ' .. tostring(opened)"), "bot nil");

  // Settings, clocks and class-wide fields are per run.
  {
    Runtime::Scope scope(*bot.run);
    framework::Config::Global().Set("Test", "Only", "bot");
    Vornkit::LuaModule::CacheMode = false;
  }
  {
    Runtime::Scope scope(*game.run);
    EXPECT_FALSE(framework::Config::Global().Has("Test", "Only"));
    EXPECT_TRUE(Vornkit::LuaModule::CacheMode);
    EXPECT_EQ(engine::Time::frameCount(), 3);
  }

  // Ending one run leaves the other whole.
  game.run.reset();
  bot.Frames(1);
  EXPECT_EQ(bot.Eval("return who"), "bot");
  Runtime::Scope scope(*bot.run);
  EXPECT_EQ(engine::Time::frameCount(), 4);
}

TEST(TwoRuntimes, CodeOutsideAnyRunIsToldSo) {
  ASSERT_EQ(Runtime::CurrentOrNull(), nullptr);
  EXPECT_THROW(World::Get(), std::logic_error);
  {
    Runtime run;
    EXPECT_EQ(Runtime::CurrentOrNull(), &run) << "the first run is current";
    Runtime second;
    EXPECT_EQ(Runtime::CurrentOrNull(), &run) << "a later one is current only when made so";
    second.MakeCurrent();
    EXPECT_EQ(Runtime::CurrentOrNull(), &second);
  }
  EXPECT_EQ(Runtime::CurrentOrNull(), nullptr);
}

}  // namespace
}  // namespace quen
