#include <gtest/gtest.h>

#include "app/app_types.h"
#include "tests/support/run_fixture.h"
#include "app/main_controller.h"
#include "app/vk_game.h"
#include "lua/asset_mapper.h"
#include "platform/tween/tween.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/scene_loader.h"
#include "platform/core/world.h"
#include "platform/framework/app_engine.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/lua/env.h"
#include "tests/support/temp_dir.h"
#include "ui/ui_module.h"

namespace quen {
namespace {

using engine::World;

class AppTest : public test::RunFixture {
 protected:
  AppTest() : RunFixture(&AppTypes) {
    engine::Application::SetPersistentDataPath(dir_ / "data");
    engine::PackedData::SetRoot(dir_ / "packed");
    engine::BuiltinResources::SetRoot(dir_ / "res");
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) World::Get().RunFrame();
  }
  MainController* MakeController() {
    return engine::GameObject::Create("Main")->AddComponent<MainController>();
  }
  // Counts the raises of each event.
  struct Counts {
    int back = 0, test = 0, roll = 0, resize = 0, fg = 0, bg = 0;
  };
  static void Listen(MainController* mc, Counts& c) {
    mc->BackKeyEvent.Add([&c] { ++c.back; });
    mc->TestKeyEvent.Add([&c] { ++c.test; });
    mc->TestRollEvent.Add([&c] { ++c.roll; });
    mc->ResizeWindowEvent.Add([&c] { ++c.resize; });
    mc->EnterForegroundEvent.Add([&c] { ++c.fg; });
    mc->EnterBackgroundEvent.Add([&c] { ++c.bg; });
  }
  test::TempDir dir_;
};

// ---- the application engine's call order

struct Recorder {
  std::vector<std::string> calls;
  void Note(const std::string& what) { calls.push_back(what + "@" + std::to_string(engine::Time::frameCount())); }
};

class FakeModule : public framework::IVnModule {
 public:
  FakeModule(Recorder& r, std::string name, int frames) : r_(r), name_(std::move(name)), frames_(frames) {}
  engine::Task Init() override {
    r_.Note(name_ + ".begin");
    for (int i = 0; i < frames_; ++i) co_await engine::NextFrame{};
    r_.Note(name_ + ".end");
  }
  double InitProgress() const override { return 0; }

 private:
  Recorder& r_;
  std::string name_;
  int frames_;
};

class FakeEntry : public framework::IAppEntry {
 public:
  explicit FakeEntry(Recorder& r) : r_(r) {}
  engine::Task OnBeforeInit() override {
    r_.Note("before");
    co_return;
  }
  engine::Task OnGameStart() override {
    r_.Note("start.begin");
    co_await engine::NextFrame{};
    r_.Note("start.end");
  }

 private:
  Recorder& r_;
};

TEST_F(AppTest, EngineRunsEntryAndModulesInOrderAcrossFrames) {
  Recorder r;
  FakeEntry entry(r);
  std::vector<std::shared_ptr<framework::IVnModule>> modules{std::make_shared<FakeModule>(r, "m1", 2),
                                                            std::make_shared<FakeModule>(r, "m2", 0)};
  int64_t f0 = engine::Time::frameCount();
  auto engine = framework::AppEngine::New(&entry, modules, [](engine::Task t) { World::Get().tasks().Start(std::move(t)); });
  EXPECT_TRUE(r.calls.empty());  // waits one frame first
  Frames(6);
  auto at = [&](int64_t df) { return std::to_string(f0 + df); };
  EXPECT_EQ(r.calls, (std::vector<std::string>{"before@" + at(1), "m1.begin@" + at(1), "m1.end@" + at(3),
                                               "m2.begin@" + at(3), "m2.end@" + at(3), "start.begin@" + at(3),
                                               "start.end@" + at(4)}));
  EXPECT_TRUE(engine->IsInited());

  // Without an entry only the modules run.
  Recorder r2;
  auto bare = framework::AppEngine::New(nullptr, {std::make_shared<FakeModule>(r2, "m", 0)},
                                        [](engine::Task t) { World::Get().tasks().Start(std::move(t)); });
  Frames(2);
  ASSERT_EQ(r2.calls.size(), 2u);
  EXPECT_TRUE(bare->IsInited());
}

// ---- MainController

TEST_F(AppTest, ConstructionAndStart) {
  engine::Application::SetTargetFrameRate(30);
  MainController* mc = MakeController();
  EXPECT_EQ(MainController::Instance(), mc);
  EXPECT_EQ(mc->rollTime, -1);
  EXPECT_TRUE(mc->ConfigDownloadUrl.ends_with("/config.json"));
  EXPECT_TRUE(mc->ServerConfigFilePath.empty());
  EXPECT_TRUE(engine::Application::runInBackground());
  EXPECT_EQ(engine::Application::sleepTimeout(), engine::SleepTimeout::NeverSleep);
  Frames(1);
  EXPECT_EQ(engine::Application::targetFrameRate(), 60);
  EXPECT_EQ(mc->ServerConfigFilePath, engine::Application::persistentDataPath() + "/config.json");
  EXPECT_EQ(mc->ConfigFileBasePath, engine::Application::persistentDataPath() + "/");
  EXPECT_EQ(mc->lastScreenWidth, engine::Screen::width());
}

TEST_F(AppTest, BackAndTestKeys) {
  MainController* mc = MakeController();
  Counts c;
  Listen(mc, c);
  Frames(1);
  engine::Input::InjectKeyDown(engine::KeyCode::Escape);
  engine::Input::InjectKeyDown(engine::KeyCode::T);
  Frames(1);
  EXPECT_EQ(c.back, 1);
  EXPECT_EQ(c.test, 0);
  engine::Input::InjectKeyUp(engine::KeyCode::Escape);
  engine::Input::InjectKeyUp(engine::KeyCode::T);
  Frames(1);
  engine::Input::InjectKeyDown(engine::KeyCode::T);
  Frames(2);  // held, not down again
  EXPECT_EQ(c.back, 1);
  EXPECT_EQ(c.test, 1);
}

TEST_F(AppTest, ShakeDetection) {
  MainController* mc = MakeController();
  Counts c;
  Listen(mc, c);
  float y = 0.5f;
  engine::Input::SetAcceleration({0, y, 0});
  Frames(2);
  EXPECT_EQ(mc->rollCount, 0);
  auto swing = [&] {
    y = y > 0 ? -0.5f : 0.5f;  // a change of 1.0 every frame
    engine::Input::SetAcceleration({0, y, 0});
    Frames(1);
  };
  for (int i = 0; i < 7; ++i) swing();
  EXPECT_EQ(c.roll, 0);
  EXPECT_EQ(mc->rollCount, 7);
  // Standing still past 3 seconds since the first swing clears the count.
  Frames(static_cast<int>(3.1 / World::Get().virtualStep()));
  EXPECT_EQ(mc->rollCount, 0);
  EXPECT_EQ(mc->rollTime, -1);
  for (int i = 0; i < 8; ++i) swing();
  EXPECT_EQ(c.roll, 1);
  EXPECT_EQ(mc->rollCount, 0);
  EXPECT_EQ(mc->rollTime, -1);
  for (int i = 0; i < 8; ++i) swing();  // re-armed
  EXPECT_EQ(c.roll, 2);
  // Small changes are no swings.
  engine::Input::SetAcceleration({0, y + 0.79f, 0});
  Frames(1);
  EXPECT_EQ(mc->rollCount, 0);
}

TEST_F(AppTest, ResizeAndPause) {
  MainController* mc = MakeController();
  Counts c;
  Listen(mc, c);
  Frames(1);
  engine::Screen::SetSize(720, 1280);  // a rotation seen in one frame
  Frames(2);
  EXPECT_EQ(c.resize, 1);
  engine::Screen::SetSize(800, 1280);
  Frames(1);
  engine::Screen::SetSize(800, 1300);
  Frames(1);
  EXPECT_EQ(c.resize, 3);
  EXPECT_EQ(mc->lastScreenHeight, 1300);

  World::Get().SetPaused(true);
  EXPECT_EQ(engine::Application::targetFrameRate(), 1);
  EXPECT_EQ(c.bg, 1);
  World::Get().SetPaused(false);
  EXPECT_EQ(engine::Application::targetFrameRate(), 60);
  EXPECT_EQ(c.fg, 1);
}

TEST_F(AppTest, DispatchEventToLuaBeforeAndAfterInitLuaMono) {
  MainController* mc = MakeController();
  lua::LuaEnv& env = lua::LuaEnv::Get();
  env.Run("MainController = {}\nfunction MainController:OnNativeMessage(m) got = m.cmd .. '|' .. m.para .. '|' .. tostring(self == MainController) end",
          "script");
  mc->DispatchEventToLua("early", "x");  // not bound yet: dropped without a trace
  lua_State* L = env.L();
  lua_getglobal(L, "got");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);

  env.Run("CS.MainController.Instance:initLuaMono()", "script");
  mc->DispatchEventToLua("OnConfigDownloadCompleted", "config.json");
  lua_getglobal(L, "got");
  EXPECT_STREQ(lua_tostring(L, -1), "OnConfigDownloadCompleted|config.json|true");
  lua_pop(L, 1);

  env.Run("MainController = {}", "script");
  mc->initLuaMono();  // rebinds to what the global holds now
  try {
    mc->DispatchEventToLua("a", "b");
    FAIL() << "no error";
  } catch (const lua::LuaError& e) {
    EXPECT_EQ(e.message(), "no such function OnNativeMessage");
  }
}

TEST_F(AppTest, ScriptsSeeTheAppClasses) {
  MakeController();
  lua::LuaEnv& env = lua::LuaEnv::Get();
  int n = env.Run(
      "local mc = CS.MainController.Instance\n"
      "local count = 0\n"
      "local f = function() count = count + 1 end\n"
      "mc:BackKeyEvent('+', f)\n"
      "mc:SetDesignContentScale(1, 2) mc:openBugly() CS.MainController.DataSave()\n"
      "mc:SetGameSpeed(0.5)\n"
      "return CS.Vornkit.VornkitInfo.Version, mc.rollTime, mc.isTestBuild",
      "script");
  ASSERT_EQ(n, 3);
  lua_State* L = env.L();
  EXPECT_STREQ(lua_tostring(L, -3), "0.11.*");
  EXPECT_EQ(lua_tonumber(L, -2), -1);
  EXPECT_FALSE(lua_toboolean(L, -1));
  lua_settop(L, 0);
  // The engine's time scale and the tween layer's, the same.
  EXPECT_EQ(engine::Time::timeScale(), 0.5);
  EXPECT_EQ(engine::tween::TimeScale(), 0.5f);
  engine::Time::SetTimeScale(1);
}

// ---- the start sequence, from the first scene to the first window

TEST_F(AppTest, StartSequenceOpensTheLoginWindow) {
  test::WriteFile(dir_ / "packed" / "Lua" / "Init.lua",
                  AssetMapper::Encrypt("initFrame = CS.Engine.Time.frameCount", AssetMapper::SECRET));
  test::WriteFile(dir_ / "res" / "UI" / "LoginScene_quen.prefab",
                  R"({"format": "quen.tree", "version": 1, "root": {"name": "Login"}})");
  auto scene = engine::ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "objects": [
      {"name": "MainController", "components": [{"type": "MainController", "fields": {"isTestBuild": true}}]},
      {"name": "AssetMapper", "components": [{"type": "AssetMapper", "fields": {"srcAsset": "", "dstAsset": ""}}]},
      {"name": "Game", "components": [{"type": "Game_quen"}],
       "children": [{"name": "Canvas", "children": [{"name": "Image"}, {"name": "Logo"}]}]}]})",
                                         "first.scene");
  log::Capture capture;
  engine::LoadScene(*scene);
  ASSERT_NE(VkGame::Instance(), nullptr);
  EXPECT_TRUE(MainController::Instance()->isTestBuild);
  EXPECT_TRUE(VkGame::Instance()->gameObject()->dontDestroyOnLoad());
  EXPECT_EQ(VkGame::Instance()->LuaModule(), Vornkit::LuaModule::Instance());
  EXPECT_FALSE(Vornkit::LuaModule::Instance()->IsInited());
  Frames(6);
  EXPECT_TRUE(Vornkit::LuaModule::Instance()->IsInited());
  EXPECT_TRUE(capture.Contains(log::Level::Info, Game_quen::kOpenLoginLine));
  EXPECT_TRUE(VkGame::Instance()->AppEngine()->IsInited());
  EXPECT_TRUE(Vornic::UI::UIModule::Instance().IsOpen("LoginScene_quen"));
  auto state = Vornic::UI::UIModule::Instance()._GetUIState("LoginScene_quen");
  ASSERT_EQ(state->OpenArgs.size(), 1u);
  EXPECT_EQ(state->OpenArgs[0].ToString(), "Launch");
}

TEST_F(AppTest, FailingInitScriptStopsTheSequence) {
  test::WriteFile(dir_ / "packed" / "Lua" / "Init.lua", AssetMapper::Encrypt("error('init failed')", AssetMapper::SECRET));
  log::Capture capture;
  engine::GameObject::Create("Game")->AddComponent<Game_quen>();
  Frames(4);
  EXPECT_FALSE(Vornkit::LuaModule::Instance()->IsInited());
  EXPECT_TRUE(capture.Contains("init failed"));
  EXPECT_FALSE(capture.Contains(Game_quen::kOpenLoginLine));
}

}  // namespace
}  // namespace quen
