#include <gtest/gtest.h>

#include "platform/ui/event_system.h"
#include "platform/base/log.h"
#include "platform/lua/class_builder.h"
#include "tests/ui_lua/ui_lua_fixture.h"

namespace quen::test {

QUEN_DEFINE_TYPE(Label, "Tests.Label", engine::Behaviour) { type.Field<&Label::text>("text"); }

namespace {

using Vornkit::LuaModule;
using Vornkit::LuaUIController;

// A window whose outlets cover every kind of record, a direct component reference and a missing
// component among them.
constexpr const char* kLoginTemplate = R"({
  "name": "Login",
  "components": [
    {"type": "Engine.RectTransform"},
    {"type": "Vornkit.UILuaOutlet", "fields": {"OutletInfos": [
      {"Name": "panel", "ComponentType": "Engine.GameObject", "Object": {"ref": "Panel"}},
      {"Name": "panelTrans", "ComponentType": "Engine.Transform", "Object": {"ref": "Panel"}},
      {"Name": "title", "ComponentType": "Tests.Label", "Object": {"ref": "Panel/Title"}},
      {"Name": "titleShort", "ComponentType": "Label", "Object": {"ref": "Panel/Title"}},
      {"Name": "rect", "ComponentType": "Engine.RectTransform", "Object": {"ref": "Panel/Title"}},
      {"Name": "direct", "ComponentType": "Engine.GameObject", "Object": {"ref": "Panel/Title", "component": "Tests.Label"}},
      {"Name": "missing", "ComponentType": "Tests.Label", "Object": {"ref": "Panel"}}
    ]}}
  ],
  "children": [
    {"name": "Panel", "components": [{"type": "Engine.RectTransform"}], "children": [
      {"name": "Title", "components": [{"type": "Engine.RectTransform"}, {"type": "Tests.Label", "fields": {"text": "Welcome"}}]}
    ]}
  ]})";

// Records every call; "new" makes an instance table over the module table.
constexpr const char* kRecordingScript = R"(
runs = (runs or 0) + 1
local M = {}
function M.new(ctrl)
  calls[#calls + 1] = 'new'
  return setmetatable({}, {__index = M})
end
function M.OnInit(self, ctrl)
  calls[#calls + 1] = 'OnInit'
  assert(self.Controller == ctrl, 'Controller is set before OnInit')
  last = self
end
function M.OnOpen(self, ...)
  calls[#calls + 1] = 'OnOpen(' .. table.concat({...}, ',') .. ')'
end
function M.OnClose(self)
  calls[#calls + 1] = 'OnClose'
end
return M
)";

class LuaWindowTest : public UILuaTest {
 protected:
  void SetUp() override {
    UILuaTest::SetUp();
    WriteTemplate("Login", kLoginTemplate);
    WritePacked("UI/Login/Login", kRecordingScript);
  }
  using UIArgs = Vornic::UI::UIArgs;
  static UIArgs Args(std::initializer_list<std::string_view> values) { return Vornic::UI::TextArgs(values); }
  // A bare controller on its own object, for the binding errors.
  static LuaUIController* Controller(const std::string& name) {
    auto* c = engine::GameObject::Create(name)->AddComponent<LuaUIController>();
    c->UITemplateName = c->UIName = name;
    return c;
  }
};

TEST_F(LuaWindowTest, BindingSequenceAcrossOpensAndCloses) {
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache ? "CacheMode on" : "CacheMode off");
    LuaModule::CacheMode = cache;
    Eval("runs = 0");
    log::Capture capture;
    ui().OpenWindow("Login", Args({"Launch", "7"}));
    Frames(2);
    ASSERT_TRUE(ui().IsOpen("Login"));
    EXPECT_EQ(TakeCalls(), "new | OnInit | new | OnInit | OnOpen(Launch,7)");
    ui().CloseWindow("Login");
    EXPECT_EQ(TakeCalls(), "new | OnInit | OnClose");
    ui().OpenWindow("Login");
    EXPECT_EQ(TakeCalls(), "new | OnInit | OnOpen()");
    // Four binds; with the cache the chunk ran once, without it once per bind, each announced.
    EXPECT_EQ(Eval("return runs"), cache ? "1" : "4");
    EXPECT_EQ(capture.Count("Reload Lua: UI/Login/Login"), cache ? 0u : 4u);
    auto* ctrl = static_cast<LuaUIController*>(ui().GetUIBase("Login"));
    EXPECT_EQ(ctrl->LastOnOpenArgs.size(), 0u);
    EXPECT_EQ(ctrl->UILuaPath(), "UI/Login/Login");
    ui().DestroyWindow("Login", true, true);
    LuaModule::Instance()->ClearAllCache();
  }
}

// With the real bridge, from built-in resources (the default) and from asset archives alike, a
// window is never ready within the call that asked for it: OpenWindow returns it loading, with
// nothing run yet; a close before it is ready cancels the open, so it loads, is initialised and
// stays hidden; calls made while it loads wait, and run in order once it is ready.
TEST_F(LuaWindowTest, LoadsTakeTheirStepsInLaterFramesInBothModes) {
  for (bool archives : {false, true}) {
    SCOPED_TRACE(archives ? "asset archives" : "built-in resources");
    ui().DestroyAllWindows();
    LuaModule::Instance()->ClearAllCache();
    framework::Config::Global().Set("Vornic", "IsLoadAssetBundle", archives ? "1" : "0");
    const std::string name = archives ? "LoginArchived" : "LoginBuiltin";
    if (archives)
      WriteTemplateArchive(name, kLoginTemplate);
    else
      WriteTemplate(name, kLoginTemplate);
    WritePacked("UI/" + name + "/" + name, kRecordingScript);
    Eval("calls = {}");

    auto state = ui().OpenWindow(name, Args({"Launch"}));
    EXPECT_TRUE(state->IsLoading);
    EXPECT_EQ(TakeCalls(), "") << "nothing runs inside OpenWindow";
    ui().CloseWindow(name);
    std::vector<std::string> called;
    ui().CallUI(name, [&](Vornic::UI::UIController*, const UIArgs&) { called.push_back("first"); });
    ui().CallUI(name, [&](Vornic::UI::UIController*, const UIArgs&) { called.push_back("second"); });
    EXPECT_TRUE(called.empty()) << "calls wait for the window";
    for (int i = 0; i < 20 && state->IsLoading; ++i) Frames(1);
    ASSERT_FALSE(state->IsLoading);
    EXPECT_FALSE(ui().IsOpen(name));
    EXPECT_EQ(TakeCalls(), "new | OnInit");
    EXPECT_EQ(called, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ui().LoadingUICount(), 0);
  }
}

// A window script that ships under a mapped name: once CacheMode is switched off, every bind
// runs it again, whatever was cached while the cache was on.
TEST_F(LuaWindowTest, AMappedWindowScriptReloadsWithCacheModeOff) {
  MakeAssetMapper("Product/Lua/UI/Mapped/Mapped.lua", "Product/Lua/q7/r3.lua");
  ASSERT_EQ(AssetMapper::getFilePath("UI/Mapped/Mapped"), "q7/r3");
  WriteTemplate("Mapped", R"({"name": "Mapped", "components": [{"type": "Engine.RectTransform"}]})");
  WritePacked("q7/r3", kRecordingScript);
  Eval("runs = 0");
  ui().OpenWindow("Mapped");
  Frames(2);
  ASSERT_TRUE(ui().IsOpen("Mapped"));
  EXPECT_EQ(Eval("return runs"), "1");
  LuaModule::CacheMode = false;
  ui().CloseWindow("Mapped");
  ui().OpenWindow("Mapped");
  LuaModule::CacheMode = true;
  EXPECT_EQ(Eval("return runs"), "3") << "each bind with the cache off runs the script";
}

TEST_F(LuaWindowTest, OutletsOfEveryKind) {
  log::Capture capture;
  ui().OpenWindow("Login");
  Frames(2);
  ASSERT_TRUE(ui().IsOpen("Login"));
  EXPECT_EQ(Eval("return last.panel.name"), "Panel");
  EXPECT_EQ(Eval("return last.panelTrans == last.panel.transform"), "true");
  EXPECT_EQ(Eval("return last.title.text"), "Welcome");
  EXPECT_EQ(Eval("return last.titleShort == last.title"), "true");
  EXPECT_EQ(Eval("return last.rect == last.title.transform"), "true");
  // A record whose object is a component hands over that component, whatever type it names.
  EXPECT_EQ(Eval("return last.direct == last.title"), "true");
  EXPECT_EQ(Eval("return last.missing"), "nil");
  EXPECT_TRUE(capture.Contains(log::Level::Error, "Missing Component `Tests.Label` at object `Panel` which named `missing`"));
}

TEST_F(LuaWindowTest, TemplateFromItsArchiveAndTheLoaderReleasedOnDestroy) {
  framework::Config::Global().Set("Vornic", "IsLoadAssetBundle", "1");
  WriteTemplateArchive("Shop", R"({"name": "Shop", "components": [
      {"type": "Vornkit.UILuaOutlet", "fields": {"OutletInfos": [
        {"Name": "buy", "ComponentType": "Engine.GameObject", "Object": {"ref": "Buy"}}]}}],
      "children": [{"name": "Buy"}]})");
  WritePacked("UI/Shop/Shop", "local M = {}\nfunction M.OnInit(self) buyName = self.buy.name end\nreturn M");
  auto state = ui().OpenWindow("Shop");
  Frames(8);  // the archive opens, then the asset loads, each across a frame
  ASSERT_TRUE(ui().IsOpen("Shop"));
  EXPECT_EQ(Eval("return buyName"), "Buy");
  ASSERT_NE(state->UIResourceLoader, nullptr);
  EXPECT_EQ(state->UIResourceLoader->ResourcePath(), "UI/Shop.prefab");
  EXPECT_GT(Vornic::ResourceLoader::SharedCount(), 0u);
  ui().DestroyWindow("Shop", true, true);
  Frames(1);
  EXPECT_EQ(Vornic::ResourceLoader::SharedCount(), 0u);
  EXPECT_EQ(Vornic::ResourceModule::Instance().PendingDisposals(), 0u);

  // A template archive that is not there leaves the window loading, as a failed load does.
  log::Capture capture;
  auto missing = ui().OpenWindow("Gone");
  Frames(8);
  EXPECT_TRUE(missing->IsLoading);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "[AssetFileLoader]Load BundleLoader Failed(Error) when Finished: UI/Gone.prefab"));
}

TEST_F(LuaWindowTest, OutletCollectionFillsFromEachOutletAndSkipsNulls) {
  WriteTemplate("Multi", R"({
    "name": "Multi",
    "components": [
      {"type": "Vornkit.UILuaOutletCollection", "fields": {"UILuaOutlets": [{"ref": "A", "component": "Vornkit.UILuaOutlet"}, null, {"ref": "B", "component": "Vornkit.UILuaOutlet"}]}}
    ],
    "children": [
      {"name": "A", "components": [{"type": "Vornkit.UILuaOutlet", "fields": {"OutletInfos": [
        {"Name": "a", "ComponentType": "Engine.GameObject", "Object": {"ref": "A"}}]}}]},
      {"name": "B", "components": [{"type": "Vornkit.UILuaOutlet", "fields": {"OutletInfos": [
        {"Name": "b", "ComponentType": "Engine.GameObject", "Object": {"ref": "B"}}]}}]}
    ]})");
  WritePacked("UI/Multi/Multi", "local M = {}\nfunction M.OnInit(self) got = (self.a and self.a.name or '-') .. (self.b and self.b.name or '-') end\nreturn M");
  ui().OpenWindow("Multi");
  Frames(2);
  EXPECT_EQ(Eval("return got"), "AB");
}

TEST_F(LuaWindowTest, CloseWindowNilFromADynamicWindowClosesTheInstance) {
  WriteTemplate("Card", R"({"name": "Card", "components": [{"type": "Engine.RectTransform"}]})");
  WritePacked("UI/Card/Card", R"(
local M = {}
function M.OnInit(self) end
function M.OnOpen(self, ...) opened = self.Controller; openedWith = table.concat({...}, ',') end
return M)");
  ui().OpenDynamicWindow("Card", "Card#1", Args({"x", "y"}));
  Frames(3);
  ASSERT_TRUE(ui().IsOpen("Card#1"));
  EXPECT_EQ(Eval("return opened.UIName"), "Card#1");
  EXPECT_EQ(Eval("return openedWith"), "x,y");
  Eval("opened:CloseWindow(nil)");
  Frames(1);
  EXPECT_FALSE(ui().IsLoad("Card#1"));
  EXPECT_TRUE(ui().IsLoad("Card"));
  EXPECT_FALSE(ui().IsOpen("Card"));
}

TEST_F(LuaWindowTest, GetControlByTypeName) {
  ui().OpenWindow("Login");
  Frames(2);
  Eval("ctrl = last.Controller");
  EXPECT_EQ(Eval("return ctrl:GetControl('GameObject', 'Panel/Title').name"), "Title");
  EXPECT_EQ(Eval("return ctrl:GetControl('Engine.GameObject', 'Panel/Title').name"), "Title");
  EXPECT_EQ(Eval("return ctrl:GetControl('Label', 'Panel/Title').text"), "Welcome");
  EXPECT_EQ(Eval("return ctrl:GetControl('Label', 'Title', last.panelTrans).text"), "Welcome");
  log::Capture capture;
  EXPECT_EQ(Eval("return ctrl:GetControl('GameObject', 'Panel/Nope')"), "nil");
  EXPECT_EQ(capture.Count("Control Error: Panel/Nope"), 1u);
  EXPECT_TRUE(capture.Contains(log::Level::Warning, "Get UI<Login (Vornkit.LuaUIController)> Control Error: Panel/Nope"));
  EXPECT_EQ(Eval("return ctrl:GetControl('GameObject', 'Panel/Nope', nil, false)"), "nil");
  EXPECT_EQ(capture.Count("Control Error: Panel/Nope"), 1u);
}

TEST_F(LuaWindowTest, NativeLookups) {
  ui().OpenWindow("Login");
  Frames(2);
  auto* ctrl = ui().GetUIBase("Login");
  EXPECT_EQ(ctrl->GetControl<engine::GameObject>("Panel/Title")->name(), "Title");
  EXPECT_EQ(ctrl->GetControl<Label>("Panel/Title")->text, "Welcome");
  EXPECT_EQ(ctrl->GetControl<Label>("Panel"), nullptr);  // found, but has no such component
  EXPECT_EQ(ctrl->FindControl<Label>("Title")->text, "Welcome");
  log::Capture capture;
  EXPECT_EQ(ctrl->FindSceneObject("Nobody"), nullptr);
  EXPECT_EQ(ctrl->FindControl<Label>("Nobody"), nullptr);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "Find GemeObject Error: Nobody"));
  EXPECT_TRUE(capture.Contains(log::Level::Error, "Find UI Control Error: Nobody"));
  EXPECT_EQ(ctrl->GetFromArgs<std::string>(Args({"a", "b"}), 1), "b");
  EXPECT_EQ(ctrl->GetFromArgs<int>(Args({"a"}), 3, false), 0);
}

TEST_F(LuaWindowTest, DepthFirstSearchPrefersTheFirstChildsDescendants) {
  engine::GameObject* root = engine::GameObject::Create("root");
  engine::GameObject* first = engine::GameObject::Create("first", root);
  engine::GameObject* deep = engine::GameObject::Create("x", first);
  engine::GameObject::Create("x", root);
  EXPECT_EQ(Vornic::UI::UIController::DFSFindObject(root->transform(), "x"), deep);
  EXPECT_EQ(Vornic::UI::UIController::DFSFindObject(root->transform(), "none"), nullptr);
}

TEST_F(LuaWindowTest, BindingErrors) {
  struct Case {
    const char* name;
    const char* script;  // null: no script at all
    const char* error;   // null: no error
  };
  const Case cases[] = {
      {"NotTable", "return 5", "Assert Failed! NotTable Script Must Return Lua Table with functions!"},
      {"NoInit", "return {}", "Assert Failed! Must have OnInit function - NoInit"},
      {"BadNew", "return {new = function() return 1 end, OnInit = function() end}", "UI/BadNew/BadNew: \"new\" must return a table"},
      {"NilNew", "return {new = function() end, OnInit = function() end}", "UI/NilNew/NilNew: \"new\" must return a table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePacked(std::string("UI/") + c.name + "/" + c.name, c.script);
    LuaUIController* ctrl = Controller(c.name);
    try {
      ctrl->CheckInitScript(true);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST_F(LuaWindowTest, MissingScriptWarnsOnInitOnlyAndMissingOnOpenIsLogged) {
  LuaUIController* gone = Controller("Gone");
  log::Capture capture;
  gone->OnInit();
  gone->OnOpen({});
  gone->OnClose();
  EXPECT_EQ(capture.Count("Import UI Lua Script failed: UI/Gone/Gone"), 1u);
  EXPECT_TRUE(capture.Contains(log::Level::Warning, "Import UI Lua Script failed: UI/Gone/Gone"));

  WritePacked("UI/Quiet/Quiet", "return {OnInit = function() calls[#calls + 1] = 'OnInit' end}");
  LuaUIController* quiet = Controller("Quiet");
  quiet->OnOpen({});
  quiet->OnClose();
  EXPECT_TRUE(capture.Contains(log::Level::Error, "Not Exists `OnOpen` in lua: Quiet"));
  EXPECT_EQ(TakeCalls(), "OnInit | OnInit");
}

TEST_F(LuaWindowTest, BridgeMakesTheEventSystemAndLuaControllers) {
  (void)ui();
  engine::GameObject* es = engine::GameObject::Find("EventSystem");
  ASSERT_NE(es, nullptr);
  EXPECT_NE(es->GetComponent<engine::UI::EventSystem>(), nullptr);
  auto* input = es->GetComponent<engine::UI::StandaloneInputModule>();
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(input->forceModuleActive);
  ui().OpenWindow("Login");
  Frames(2);
  EXPECT_EQ(ui().GetUIBase("Login")->GetType().FullName(), "Vornkit.LuaUIController");
}

}  // namespace
}  // namespace quen::test

namespace quen::test {
namespace {

TEST_F(LuaWindowTest, BindingErrorDuringTheModulesLoadIsLoggedAndNotLeftCounted) {
  WriteTemplate("Broken", R"({"name": "Broken"})");
  WritePacked("UI/Broken/Broken", "return 5");
  log::Capture capture;
  ui().OpenWindow("Broken");
  Frames(3);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "Broken Script Must Return Lua Table with functions!"));
  EXPECT_EQ(ui().LoadingUICount(), 0);
  ui().OpenWindow("Login");
  Frames(3);
  EXPECT_TRUE(ui().IsOpen("Login"));
}

}  // namespace
}  // namespace quen::test

namespace quen::test {
namespace {

// The demo's first screen, end to end: its template comes from its archive, its script handles
// its moments, and an injected click on its button opens a second window and closes the first.
TEST_F(LuaWindowTest, ArchivedLoginWindowOpensTheLobbyOnAnInjectedClick) {
  framework::Config::Global().Set("Vornic", "IsLoadAssetBundle", "1");
  WriteTemplateArchive("LoginScene_quen", R"({"name": "LoginScene_quen",
    "components": [{"type": "Engine.RectTransform", "fields": {"sizeDelta": [400, 300]}}, {"type": "Engine.Canvas"},
      {"type": "Vornkit.UILuaOutlet", "fields": {"OutletInfos": [
        {"Name": "start", "ComponentType": "Engine.UI.Button", "Object": {"ref": "Start"}}]}}],
    "children": [{"name": "Start", "components": [
      {"type": "Engine.RectTransform", "fields": {"sizeDelta": [100, 40]}}, {"type": "Engine.UI.Image"}, {"type": "Engine.UI.Button"}]}]})");
  WriteTemplateArchive("Lobby", R"({"name": "Lobby", "components": [{"type": "Engine.RectTransform"}]})");
  WritePacked("UI/LoginScene_quen/LoginScene_quen", R"(
local M = {}
local ctrl
local function onStart() ctrl:OpenWindow('Lobby'); ctrl:CloseWindow(nil) end
function M.new() return setmetatable({}, {__index = M}) end
function M.OnInit(self) end
function M.OnOpen(self, how)
  calls[#calls + 1] = 'login open ' .. how
  ctrl = self.Controller
  self.start:onClick('+', onStart)
end
function M.OnClose(self)
  calls[#calls + 1] = 'login close'
  self.start:onClick('-', onStart)
end
return M)");
  WritePacked("UI/Lobby/Lobby", R"(
return {OnInit = function() end, OnOpen = function() calls[#calls + 1] = 'lobby open' end})");
  ui().OpenWindow("LoginScene_quen", Args({"Launch"}));
  Frames(8);
  ASSERT_TRUE(ui().IsOpen("LoginScene_quen"));
  ASSERT_NE(engine::UI::EventSystem::current(), nullptr);
  engine::UI::EventSystem::current()->InjectClick({0, 0});
  Frames(8);
  EXPECT_TRUE(ui().IsOpen("Lobby"));
  EXPECT_FALSE(ui().IsOpen("LoginScene_quen"));
  EXPECT_EQ(TakeCalls(), "login open Launch | login close | lobby open");
}

}  // namespace
}  // namespace quen::test
