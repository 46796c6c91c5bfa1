#include <gtest/gtest.h>

#include <set>

#include "ui/ui_types.h"
#include "tests/support/run_fixture.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/world.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/lua/class_builder.h"
#include "platform/lua/env.h"
#include "tests/support/temp_dir.h"
#include "ui/ui_module.h"

namespace quen::Vornic::UI {

// A controller that records what the module asks of it.
class RecordingController : public UIController {
  QUEN_REFLECT(RecordingController)
 public:
  static inline std::vector<std::string> calls;
  static std::string ArgsText(const UIArgs& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : ",") + a.ToString();
    return s;
  }
  std::string Who() const { return gameObject() ? gameObject()->name() : "?"; }
  void OnInit() override { calls.push_back(Who() + ".OnInit"); }
  void OnOpen(const UIArgs& args) override { calls.push_back(Who() + ".OnOpen(" + ArgsText(args) + ")"); }
  void OnClose() override { calls.push_back(Who() + ".OnClose"); }
};

QUEN_DEFINE_TYPE(RecordingController, "Tests.RecordingController", UIController) {}

namespace {

// Loads take one frame; names in `failing` deliver no object.
class TestBridge : public IUIBridge {
 public:
  static inline std::set<std::string> failing;
  engine::Task LoadUIAsset(std::shared_ptr<UILoadState> state, std::shared_ptr<UILoadRequest> request) override {
    co_await engine::NextFrame{};
    if (failing.count(state->TemplateName)) co_return;
    engine::GameObject* go = engine::GameObject::Create("loaded");
    go->SetActive(false);
    request->Asset = go;
  }
  UIController* CreateUIController(engine::GameObject* obj, const std::string&) override {
    return obj->AddComponent<RecordingController>();
  }
};

// Destroyed objects may be freed once nothing holds them, so tests watch them through a weak handle.
using Watch = std::weak_ptr<engine::Reflected>;
Watch WatchOf(engine::Reflected* r) { return r->weak_from_this(); }
bool Gone(const Watch& w) {
  auto held = w.lock();
  return !held || held->IsDestroyed();
}

UIArgs Args(std::initializer_list<std::string_view> values) { return TextArgs(values); }

class UIModuleTest : public test::RunFixture {
 protected:
  UIModuleTest() : RunFixture(&WindowTypes) {}
  void SetUp() override {
    RecordingController::calls.clear();
    TestBridge::failing.clear();
    (void)RecordingController::StaticType();
    RegisterUIBridge("TestBridge", [] { return std::make_unique<TestBridge>(); });
    framework::Config::Global().Set("Vornic.UI", "UIModuleBridge", "TestBridge");
    UIModule::OnInitEvent = [](UIController* ui) { RecordingController::calls.push_back("event.Init " + ui->UIName); };
    UIModule::OnOpenEvent = [](UIController* ui) { RecordingController::calls.push_back("event.Open " + ui->UIName); };
    UIModule::OnCloseEvent = [](UIController* ui) { RecordingController::calls.push_back("event.Close " + ui->UIName); };
  }

  static void Frames(int n) {
    for (int i = 0; i < n; ++i) engine::World::Get().RunFrame();
  }
  static std::vector<std::string> TakeCalls() { return std::exchange(RecordingController::calls, {}); }
  using Calls = std::vector<std::string>;
  UIModule& ui() { return UIModule::Instance(); }
};

TEST_F(UIModuleTest, LoadOpenCloseReopen) {
  auto state = ui().OpenWindow("Login", Args({"Launch"}));
  EXPECT_TRUE(state->IsLoading);
  EXPECT_TRUE(ui().IsLoad("Login"));
  EXPECT_FALSE(ui().IsOpen("Login"));
  EXPECT_EQ(ui().LoadingUICount(), 1);
  Frames(2);
  EXPECT_FALSE(state->IsLoading);
  EXPECT_EQ(ui().LoadingUICount(), 0);
  EXPECT_TRUE(ui().IsOpen("Login"));
  EXPECT_EQ(TakeCalls(), (Calls{"Login.OnInit", "event.Init Login", "Login.OnOpen(Launch)", "event.Open Login"}));
  engine::GameObject* go = state->UIWindow->gameObject();
  EXPECT_EQ(go->transform()->parent()->gameObject()->name(), "UIRoot");
  EXPECT_TRUE(go->transform()->parent()->gameObject()->dontDestroyOnLoad());
  EXPECT_EQ(state->UIWindow->UIName, "Login");
  EXPECT_EQ(ui().GetOpenedWindow("Login"), state->UIWindow);

  // Opening an open window closes it in place and opens it again with the new arguments.
  ui().OpenWindow("Login", Args({"Again"}));
  EXPECT_EQ(TakeCalls(), (Calls{"Login.OnClose", "event.Close Login", "Login.OnOpen(Again)", "event.Open Login"}));

  ui().CloseWindow("Login");
  EXPECT_FALSE(ui().IsOpen("Login"));
  EXPECT_FALSE(go->activeSelf());
  EXPECT_EQ(ui().GetOpenedWindow("Login"), nullptr);
  EXPECT_EQ(ui().GetUIBase("Login"), state->UIWindow);
  // Closing a closed static window runs the close steps again.
  ui().CloseWindow("Login");
  EXPECT_EQ(TakeCalls(), (Calls{"Login.OnClose", "event.Close Login", "Login.OnClose", "event.Close Login"}));

  EXPECT_EQ(ui().OpenWindow("Login"), state);
  EXPECT_EQ(TakeCalls(), (Calls{"Login.OnOpen()", "event.Open Login"}));
  ui().ToggleWindow("Login");
  EXPECT_FALSE(ui().IsOpen("Login"));
  ui().ToggleWindow("Login", Args({"t"}));
  EXPECT_TRUE(ui().IsOpen("Login"));
}

TEST_F(UIModuleTest, CloseWhileLoadingCancelsTheOpen) {
  engine::Application::SetDevelopmentBuild(true);
  log::Capture capture;
  auto state = ui().OpenWindow("Shop");
  ui().CloseWindow("Shop");
  EXPECT_FALSE(state->OpenWhenFinish);
  EXPECT_TRUE(capture.Contains(log::Level::Info, "[CloseWindow]IsLoading的Shop"));
  ui().CloseWindow("Nobody");
  EXPECT_TRUE(capture.Contains(log::Level::Warning, "[CloseWindow]没有加载的UIWindow: Nobody"));
  engine::Application::SetDevelopmentBuild(false);
  Frames(2);
  EXPECT_FALSE(ui().IsOpen("Shop"));
  EXPECT_EQ(TakeCalls(), (Calls{"Shop.OnInit", "event.Init Shop"}));
}

TEST_F(UIModuleTest, QueuedCallsRunInOrderOnceLoaded) {
  std::vector<std::string> seen;
  ui().CallUI("Bag", [&](UIController* c, const UIArgs& a) { seen.push_back(c->UIName + ":" + RecordingController::ArgsText(a)); },
              Args({"1"}));
  ui().CallUI("Bag", [&](UIController* c, const UIArgs& a) { seen.push_back(c->UIName + ":" + RecordingController::ArgsText(a)); },
              Args({"2", "b"}));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(ui()._GetUIState("Bag")->CallbacksWhenFinish.size(), 2u);
  Frames(2);
  EXPECT_EQ(seen, (std::vector<std::string>{"Bag:1", "Bag:2,b"}));
  EXPECT_FALSE(ui().IsOpen("Bag"));
  // Once loaded a call runs at once.
  ui().CallUI("Bag", [&](UIController*, const UIArgs&) { seen.push_back("now"); });
  EXPECT_EQ(seen.back(), "now");
}

TEST_F(UIModuleTest, DynamicWindowIsACopyThatDiesOnClose) {
  auto b = ui().OpenDynamicWindow("Card", "Card#1", Args({"x", "y"}));
  EXPECT_FALSE(b->IsStaticUI);
  EXPECT_TRUE(b->IsLoading);
  Frames(2);
  EXPECT_FALSE(b->IsLoading);
  ASSERT_NE(b->UIWindow, nullptr);
  EXPECT_EQ(b->UIWindow->UIName, "Card#1");
  EXPECT_EQ(b->UIWindow->UITemplateName, "Card");
  EXPECT_TRUE(ui().IsOpen("Card#1"));
  EXPECT_FALSE(ui().IsOpen("Card"));
  EXPECT_EQ(TakeCalls(), (Calls{"Card.OnInit", "event.Init Card", "Card#1.OnInit", "event.Init Card#1",
                                "Card#1.OnOpen(x,y)", "event.Open Card#1"}));
  Watch copy = WatchOf(b->UIWindow->gameObject());
  ui().CloseWindow("Card#1");
  EXPECT_FALSE(Gone(copy));  // destroyed at the end of the frame
  Frames(1);
  EXPECT_TRUE(Gone(copy));
  EXPECT_FALSE(ui().IsLoad("Card#1"));
  EXPECT_TRUE(ui().IsLoad("Card"));
  ui().CallDynamicUI("Card", [](UIController* c, const UIArgs&) { RecordingController::calls.push_back("called " + c->UIName); });
  EXPECT_EQ(TakeCalls().back(), "called Card");
}

TEST_F(UIModuleTest, PreloadThenOpenInitialisesOnceAtTheOpen) {
  auto state = ui().PreLoadUIWindow("Mail", false, Args({"p"}));
  EXPECT_EQ(ui().LoadingUICount(), 1);
  EXPECT_EQ(ui().PreLoadUIWindow("Mail", false), state);
  Frames(2);
  EXPECT_EQ(ui().LoadingUICount(), 0);
  EXPECT_FALSE(state->isOnInit);
  EXPECT_EQ(TakeCalls(), (Calls{"event.Init Mail"}));
  ui().OpenWindow("Mail", Args({"o"}));
  ui().CloseWindow("Mail");
  ui().OpenWindow("Mail");
  EXPECT_EQ(TakeCalls(), (Calls{"Mail.OnInit", "Mail.OnOpen(o)", "event.Open Mail", "Mail.OnClose", "event.Close Mail",
                                "Mail.OnOpen()", "event.Open Mail"}));
  // An open asked for during a preload happens when it ends, initialising the window once.
  ui().PreLoadUIWindow("News", false);
  ui().OpenWindow("News", Args({"n"}));
  Frames(2);
  ui().CloseWindow("News");
  ui().OpenWindow("News");
  Calls calls = TakeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "News.OnInit"), 1) << testing::PrintToString(calls);
  EXPECT_TRUE(ui().IsOpen("News"));
}

TEST_F(UIModuleTest, DestroyAndReload) {
  ui().OpenWindow("Hall", Args({"h"}));
  Frames(2);
  auto state = ui()._GetUIState("Hall");
  engine::GameObject* old_go = state->UIWindow->gameObject();
  Watch old_watch = WatchOf(old_go);
  TakeCalls();
  bool called = false;
  ASSERT_NE(ui().ReloadWindow("Hall", [&] { called = true; }), nullptr);
  Frames(2);
  EXPECT_TRUE(called);
  EXPECT_TRUE(Gone(old_watch));
  EXPECT_FALSE(Gone(WatchOf(state->UIWindow->gameObject())));
  EXPECT_TRUE(ui().IsOpen("Hall"));  // kept OpenWhenFinish and OpenArgs
  EXPECT_EQ(TakeCalls(), (Calls{"Hall.OnInit", "event.Init Hall", "Hall.OnOpen(h)", "event.Open Hall"}));

  Watch go = WatchOf(state->UIWindow->gameObject());
  ui().DestroyWindow("Hall", true, true);
  EXPECT_TRUE(Gone(go));
  EXPECT_FALSE(ui().IsLoad("Hall"));
  EXPECT_TRUE(TakeCalls().empty());  // no OnClose

  log::Capture capture;
  ui().DestroyWindow("Hall");
  EXPECT_EQ(ui().ReloadWindow("Hall"), nullptr);
  EXPECT_EQ(capture.Count("Hall has been destroyed"), 2u);

  ui().OpenWindow("A");
  ui().OpenWindow("B");
  Frames(2);
  ui().DestroyAllWindows();
  EXPECT_TRUE(ui().WindowNames().empty());
}

TEST_F(UIModuleTest, CloseAllWindowsClosesInReverseRegistryOrder) {
  for (const char* name : {"One", "Two", "Three", "Hidden"}) ui().OpenWindow(name);
  ui().CloseWindow("Hidden");
  Frames(2);
  EXPECT_TRUE(ui().IsOtherWindowsOpen("One"));
  TakeCalls();
  ui().CloseAllWindows();
  Calls closes;
  for (const auto& c : TakeCalls())
    if (c.ends_with(".OnClose")) closes.push_back(c);
  EXPECT_EQ(closes, (Calls{"Three.OnClose", "Two.OnClose", "One.OnClose"}));
  EXPECT_FALSE(ui().IsOtherWindowsOpen("Nobody"));
}

TEST_F(UIModuleTest, FailuresAndCounts) {
  log::Capture capture;
  ui().LoadWindow("Dup", false);
  EXPECT_THROW(ui().LoadWindow("Dup", false), AssertionError);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "[LoadWindow]多次重复LoadWindow: Dup"));
  EXPECT_THROW(ui().CallUI("Dup", nullptr), AssertionError);
  EXPECT_THROW(ui().CallDynamicUI("Dup", nullptr), AssertionError);
  ui().CallDynamicUI("Ghost", [](UIController*, const UIArgs&) {});
  EXPECT_TRUE(capture.Contains(log::Level::Error, "找不到UIState: Ghost"));
  ui().SetLoadingUICount(-1);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "Error ---- LoadingUICount < 0"));
  ui().SetLoadingUICount(0);

  // A load that delivers nothing leaves the window registered and loading; calls keep waiting.
  TestBridge::failing.insert("Broken");
  bool ran = false;
  ui().CallUI("Broken", [&](UIController*, const UIArgs&) { ran = true; });
  Frames(3);
  EXPECT_TRUE(ui()._GetUIState("Broken")->IsLoading);
  EXPECT_FALSE(ran);
  EXPECT_THROW(ui().LoadWindow("Broken", true), AssertionError);
}

TEST_F(UIModuleTest, UnknownBridgeFallsBackToThePlainOne) {
  RestartRun();
  framework::Config::Global().Set("Vornic.UI", "UIModuleBridge", "NoSuchBridge");
  log::Capture capture;
  UIModule& module = UIModule::Instance();
  EXPECT_TRUE(capture.Contains(log::Level::Error, "Cannot find UIBridge Type: NoSuchBridge"));
  EXPECT_NE(dynamic_cast<DefaultUIBridge*>(&module.UiBridge()), nullptr);
}

TEST_F(UIModuleTest, TypeKeyedForms) {
  std::string seen;
  // "RecordingController" without its first three characters.
  ui().CallUI<RecordingController>([&](RecordingController* c, const UIArgs&) { seen = c->UIName; });
  Frames(2);
  EXPECT_EQ(seen, "ordingController");
  ui().ToggleWindow(RecordingController::StaticType());
  EXPECT_TRUE(ui().IsOpen(RecordingController::StaticType()));
  ui().CloseWindow(RecordingController::StaticType());
  EXPECT_FALSE(ui().IsOpen(RecordingController::StaticType()));
}

TEST_F(UIModuleTest, ScriptsDriveTheModule) {
  lua::LuaEnv& env = lua::LuaEnv::Get();
  env.Run(
      "local ui = CS.Vornic.UI.UIModule.Instance\n"
      "seen = {}\n"
      "ui:CallUI('Lobby', function(c, args) seen[#seen + 1] = c.UIName .. ':' .. args[1] end, {'first'})\n"
      "ui:OpenWindow('Lobby', {'go'})\n",
      "script");
  Frames(2);
  int n = env.Run(
      "local ui = CS.Vornic.UI.UIModule.Instance\n"
      "return seen[1], ui:IsOpen('Lobby'), ui:_GetUIState('Lobby').IsLoading, ui.LoadingUICount",
      "check");
  ASSERT_EQ(n, 4);
  lua_State* L = env.L();
  EXPECT_STREQ(lua_tostring(L, -4), "Lobby:first");
  EXPECT_TRUE(lua_toboolean(L, -3));
  EXPECT_FALSE(lua_toboolean(L, -2));
  EXPECT_EQ(lua_tointeger(L, -1), 0);
  lua_settop(L, 0);
  n = env.Run(
      "local ui = CS.Vornic.UI.UIModule.Instance\n"
      "return ui:ReloadWindow('Lobby'), ui:ReloadWindow('Nope', function() end)",
      "reload");
  ASSERT_EQ(n, 2);
  EXPECT_TRUE(lua_toboolean(L, -2));
  EXPECT_FALSE(lua_toboolean(L, -1));
  lua_settop(L, 0);
}

class PlainBridgeTest : public UIModuleTest {
 protected:
  void SetUp() override {
    UIModuleTest::SetUp();
    framework::Config::Global().Clear();
    engine::BuiltinResources::SetRoot(dir_.path());
  }
  test::TempDir dir_;
};

TEST_F(PlainBridgeTest, LoadsTheTemplateFromBuiltinResources) {
  test::WriteFile(dir_ / "UI/Login.prefab", R"({"format": "quen.tree", "version": 1,
      "root": {"name": "LoginRoot", "children": [{"name": "Title"}]}})");
  auto state = ui().OpenWindow("Login", Args({"Launch"}));
  EXPECT_TRUE(state->IsLoading) << "the template is at hand, but the window is ready only in a later frame";
  Frames(2);
  ASSERT_FALSE(state->IsLoading);
  ASSERT_NE(state->UIWindow, nullptr);
  engine::GameObject* go = state->UIWindow->gameObject();
  EXPECT_EQ(go->name(), "Login");
  EXPECT_NE(go->transform()->Find("Title"), nullptr);
  EXPECT_TRUE(ui().IsOpen("Login"));
  EXPECT_EQ(engine::GameObject::Find("UIRoot/Login"), go);
  ASSERT_NE(state->UIResourceLoader, nullptr);
  EXPECT_EQ(state->UIResourceLoader->ResourcePath(), "UI/Login");

  log::Capture capture;
  auto missing = ui().OpenWindow("Nowhere");
  Frames(2);
  EXPECT_TRUE(missing->IsLoading);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "UI/Nowhere"));
}

}  // namespace
}  // namespace quen::Vornic::UI
