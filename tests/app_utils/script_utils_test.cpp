#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "tests/support/run_fixture.h"
#include "app/collection_util.h"
#include "app/main_controller.h"
#include "app/script_utils.h"
#include "download/download_mng.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/world.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/lua/env.h"
#include "platform/lua/stack.h"
#include "tests/support/temp_dir.h"

namespace quen {
namespace {

using engine::World;
namespace tools = VornicToolExtensions;

class ScriptUtilsTest : public test::RunFixture {
 protected:
  ScriptUtilsTest() : RunFixture(&DownloadTypes) { engine::Application::SetPersistentDataPath(dir_.path()); }
  test::TempDir dir_;
};

TEST_F(ScriptUtilsTest, TextureFormatFollowsAstcSupportAndLowSpecFlag) {
  auto* root = engine::GameObject::Create("Main")->AddComponent<MainController>();
  struct Case { bool astc, low; int format; };
  for (Case c : {Case{false, false, 47}, Case{false, true, 47}, Case{true, false, 48}, Case{true, true, 51}}) {
    framework::Config::Global().Set("Quen.Device", "SupportsASTC", c.astc ? "true" : "false");
    root->isLowSpecPhone = c.low;
    EXPECT_EQ(GameUtil_quen::getTextureFormat(), c.format) << c.astc << c.low;
  }
}

TEST_F(ScriptUtilsTest, CollectionHelpers) {
  std::vector<int> five = {1, 2, 3, 4, 5};
  EXPECT_EQ(tools::VnLast(&five, 2), (std::vector<int>{4, 5}));
  EXPECT_EQ(tools::VnLast(&five, 9), five);
  EXPECT_EQ(tools::VnFirst(&five, 2), (std::vector<int>{1, 2}));
  EXPECT_TRUE(tools::VnFirst<int>(nullptr, 2).empty());
  EXPECT_EQ(tools::VnUnion<int>({1, 2, 2}, {2, 3}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(tools::VnJoin(five, ","), "1,2,3,4,5");
  EXPECT_EQ(tools::VnFilter(&five, [](int v) { return v % 2 == 0; }), (std::vector<int>{2, 4}));
  EXPECT_EQ(tools::VnLastOrDefault(&five), 5);
  EXPECT_FALSE(tools::VnFirstOrDefault<int>(nullptr));
  std::set<int> set = {2};
  EXPECT_FALSE(tools::AddRange(set, std::vector<int>{1, 2, 3}));
  EXPECT_EQ(set, (std::set<int>{1, 2, 3}));
  EXPECT_TRUE(tools::AddRange(set, std::vector<int>{7}));
  std::vector<int> shuffled = five;
  tools::Shuffle(shuffled);
  EXPECT_EQ(std::multiset<int>(shuffled.begin(), shuffled.end()), std::multiset<int>(five.begin(), five.end()));

  MultiKeyDictionary<std::string, int, std::string> dict;
  EXPECT_FALSE(dict.ContainsKey("a", 1));
  EXPECT_TRUE(dict["a"].empty());
  EXPECT_TRUE(dict.ContainsKey("a"));  // the empty inner map is kept
  dict["a"][1] = "x";
  EXPECT_TRUE(dict.ContainsKey("a", 1));
  EXPECT_EQ(VnTabFileDef::Separators, std::vector<char>{'\t'});
}

TEST_F(ScriptUtilsTest, MessagesFramesAndTaskRunner) {
  auto* go = engine::GameObject::Create("Utils");
  auto* native = go->AddComponent<NativeToLua>();
  auto* update = go->AddComponent<UpdateObject_quen>();
  auto* runner = go->AddComponent<TaskRunner_quen>();
  EXPECT_EQ(UpdateObject_quen::getInstance(), update);  // recorded when created
  EXPECT_EQ(NativeToLua::getInstance(), nullptr);        // recorded when started
  World::Get().RunFrame();
  EXPECT_EQ(NativeToLua::getInstance(), native);

  std::vector<std::string> heard;
  native->UEvent.Add([&] { heard.push_back(native->GetEventName()); });
  native->dispatchMessage("one");
  native->dispatchMessage("two");
  EXPECT_EQ(heard, (std::vector<std::string>{"one", "two"}));

  int ticks = 0;
  update->UpdateEvent.Add([&] { ++ticks; });
  int order = 0, inner_done = 0, called = 0;
  runner->YieldAndCallback(
      [](int& step, int& done) -> engine::Task {
        co_await engine::NextFrame{};
        co_await engine::NextFrame{};
        done = ++step;
      }(order, inner_done),
      [&] { called = ++order; });
  for (int i = 0; i < 5; ++i) World::Get().RunFrame();
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(inner_done, 1);
  EXPECT_EQ(called, 2);  // after the nested task
}

TEST_F(ScriptUtilsTest, AsyncWorkComesBackOnTheMainThread) {
  Vornic::VnAsyncManager* manager = Vornic::VnAsyncManager::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Vornic::VnAsyncManager::Instance(), manager);
  EXPECT_TRUE(manager->gameObject()->dontDestroyOnLoad());
  const auto main = std::this_thread::get_id();
  std::thread::id worker, delivered;
  int result = 0;
  ASSERT_TRUE(Vornic::RunAsync<int>(
      [&](std::stop_token) {
        worker = std::this_thread::get_id();
        return 42;
      },
      [&](int r) {
        delivered = std::this_thread::get_id();
        result = r;
      }));
  // A failing callback is logged and does not keep the others from running.
  log::Capture log;
  bool later_ran = false;
  manager->QueueOnMainThread([] { throw std::runtime_error("boom"); });
  manager->QueueOnMainThread([&] { later_ran = true; });
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (result == 0 && std::chrono::steady_clock::now() < limit) World::Get().RunFrame();
  EXPECT_EQ(result, 42);
  EXPECT_NE(worker, main);
  EXPECT_EQ(delivered, main);
  EXPECT_TRUE(later_ran);
  EXPECT_TRUE(log.Contains(log::Level::Error, "boom"));

  // Stopping asks the workers to stop and waits for them.
  std::atomic<bool> stopped{false};
  Vornic::RunAsync<int>(
      [&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopped = true;
        return 0;
      },
      [](int) {});
  manager->StopAllThreads();
  EXPECT_TRUE(stopped);
  engine::Application::RequestQuit();
  EXPECT_EQ(Vornic::VnAsyncManager::Instance(), nullptr);
}

TEST_F(ScriptUtilsTest, TemplatesAndTheSpinner) {
  engine::BuiltinResources::SetRoot(dir_.path());
  test::WriteFile(dir_ / "Prefabs/Spinner.prefab", R"({"format": "quen.tree", "version": 1,
      "root": {"name": "Spinner", "children": [{"name": "Icon"}]}})");
  engine::GameObject* made = TemplateLoader_quen::load("Prefabs/Spinner");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->transform()->Find("Icon"), nullptr);
  {
    log::Capture quiet;
    EXPECT_EQ(TemplateLoader_quen::load("Prefabs/Missing"), nullptr);
    EXPECT_TRUE(quiet.Contains(log::Level::Error, "Prefabs/Missing"));
  }

  engine::GameObject* icon = made->transform()->Find("Icon")->gameObject();
  icon->transform()->localRotation = engine::Quaternion::Euler(0, 0, 33);
  auto* spinner = made->AddComponent<LoadingImage_quen>();
  spinner->LoadingIcon = icon;
  World::Get().RunFrame();  // starts: the rotation is reset, then turns for this frame
  for (int i = 0; i < 29; ++i) World::Get().RunFrame();
  // Half a second on the 60 Hz virtual clock: a quarter turn clockwise.
  // Distance between two angles in degrees, whichever way round.
  auto off = [](float a, float b) { return std::abs(std::remainder(a - b, 360.0f)); };
  EXPECT_LT(off(icon->transform()->localEulerAngles().z, 270), 1.0);
  for (int i = 0; i < 90; ++i) World::Get().RunFrame();
  EXPECT_LT(off(icon->transform()->localEulerAngles().z, 0), 1.0) << "a full turn every two seconds";
}

TEST_F(ScriptUtilsTest, ScriptsReachUtilitiesAndDownloaders) {
  CreateDownloadManagers();
  CreateScriptUtilityObjects();
  World::Get().RunFrame();
  Vornkit::I18N::SetTranslation("Hello", "Bonjour");
  auto& env = lua::LuaEnv::Get();
  env.Run(R"(
    local a = CS.Vornkit.I18N("Hello")
    local b = CS.I18N("T", "O")
    assert(a.Translated == "Bonjour" and a.Origin == "Hello", a.Translated)
    assert(b.Translated == "T" and b.Origin == "O")
    assert(CS.Vornkit.I18N.Str("Hello") == "Bonjour")
    assert(CS.GameUtil_quen.GetPlatform() == "Android")
    assert(CS.GameUtil_quen.CheckIsQuen() == true)
    assert(#CS.GameUtil_quen.GetDeviceId() == 32)
    local dm = CS.DownloadMng_quen.getInstance()
    local gm = CS.DownloadMngForGame_quen.getInstance()
    assert(dm ~= nil and gm ~= nil and dm ~= gm)
    dm:setDownloadServerAddress("http://127.0.0.1:1/")
    assert(dm.PackageServerUrl == "http://127.0.0.1:1/")
    assert(dm:getDownloadingNames() == "")
    assert(dm:GetDownloadingProgress() == 0)
    local fired = 0
    dm:UFailed("+", function() fired = fired + 1 end)
    assert(CS.DownloadMngForHallIcon_quen == nil)
    assert(CS.DownloadMngForCollection_quen.getInstance() ~= nil)
    local heard
    local n = CS.NativeToLua.getInstance()
    n:UEvent("+", function() heard = n:GetEventName() end)
    n:dispatchMessage("srceenshotCompleted")
    assert(heard == "srceenshotCompleted")
    assert(CS.UpdateObject_quen.getInstance() ~= nil)
  )",
          "script");

  // A downloader task from a script, waited on by the task runner, then a timed wait. (The media
  // tasks take callback types outside the callback list: a script cannot hand them a function.)
  auto* runner = engine::GameObject::Find("TaskRunner")->GetComponent<TaskRunner_quen>();
  lua::Push(env.L(), runner);
  lua_setglobal(env.L(), "runner");
  env.Run(R"(
    after, timed = false, false
    local dm = CS.DownloadMng_quen.getInstance()
    local task = dm:DownloadFileAction("file:///nonexistent/none.png", dm:GetLocalPath() .. "/none.png", nil)
    runner:YieldAndCallback(task, function() after = true end)
    runner:YieldAndCallback(0.5, function() timed = true end)
  )",
          "script");
  for (int i = 0; i < 120; ++i) World::Get().RunFrame();
  env.Run("assert(after and timed, tostring(after) .. tostring(timed))", "script");
}

}  // namespace
}  // namespace quen
