#include <gtest/gtest.h>

#include "platform/core/scene_loader.h"
#include "platform/base/log.h"
#include "tests/ui_lua/ui_lua_fixture.h"

namespace quen::test {
namespace {

using Vornkit::CocosStateBehaviour;
using Vornkit::LuaBehaviour;
using Vornkit::LuaModule;
using Vornkit::LuaUIViewBehaviour;

// Records each moment as Name/argument count, and for two arguments whether they were the
// script's table (T) and the component (C).
constexpr const char* kMomentsScript = R"(
runs = (runs or 0) + 1
local M = {}
local function rec(name)
  return function(...)
    local n = select('#', ...)
    local a, b = ...
    local s = name .. '/' .. n
    if n == 2 then s = s .. (a == M and 'T' or '?') .. ((b ~= nil and b.LuaPath == 'Moments') and 'C' or '?') end
    calls[#calls + 1] = s
  end
end
for _, k in ipairs({'Awake', 'Start', 'Update', 'LateUpdate', 'OnEnable', 'OnDisable', 'OnDestroy'}) do M[k] = rec(k) end
function M.Sum(a, b) return a + b, a * b end
return M
)";

class LuaBehaviourTest : public UILuaTest {
 protected:
  void SetUp() override {
    UILuaTest::SetUp();
    WritePacked("Moments", kMomentsScript);
  }
  // One object carrying the component, placed by a template with its path set.
  static engine::GameObject* Placed(const std::string& type, const std::string& fields = R"("LuaPath": "Moments")") {
    auto tree = engine::ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "root": {"name": "Placed",
        "components": [{"type": ")" + type + R"(", "fields": {)" + fields + "}}]}}",
                                          "placed.prefab");
    return engine::Instantiate(*tree);
  }
  static std::string Run(engine::GameObject* go) {
    Frames(2);
    go->SetActive(false);
    go->SetActive(true);
    engine::Object::DestroyImmediate(go);
    return TakeCalls();
  }
};

TEST_F(LuaBehaviourTest, LifeCycleOfThePlacedComponents) {
  struct Case {
    const char* type;
    const char* expected;
  };
  const Case cases[] = {
      {"Vornkit.LuaBehaviour",
       "Awake/2TC | OnEnable/2TC | Start/0 | Update/0 | LateUpdate/0 | Update/0 | LateUpdate/0 | OnDisable/2TC | "
       "OnEnable/2TC | OnDisable/2TC | OnDestroy/2TC"},
      {"Vornkit.LuaUIViewBehaviour",
       "Awake/2TC | OnEnable/2TC | Start/2TC | OnDisable/2TC | OnEnable/2TC | OnDisable/2TC | OnDestroy/2TC"},
      {"Vornkit.CocosStateBehaviour",
       "Awake/2TC | OnEnable/2TC | Start/2TC | OnDisable/2TC | OnEnable/2TC | OnDisable/2TC | OnDestroy/2TC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Run(Placed(c.type)), c.expected);
  }
}

TEST_F(LuaBehaviourTest, CreatedFromCodeBindsAfterTheEngineCallbacks) {
  engine::GameObject* go = engine::GameObject::Create("Made");
  LuaBehaviour* b = LuaBehaviour::Create(go, "Moments");
  EXPECT_EQ(b->LuaPath, "Moments");
  // OnEnable came while the path was still empty, so only the creation step's Awake is heard.
  EXPECT_EQ(Run(go), "Awake/2TC | Start/0 | Update/0 | LateUpdate/0 | Update/0 | LateUpdate/0 | OnDisable/2TC | "
                     "OnEnable/2TC | OnDisable/2TC | OnDestroy/2TC");

  // On an inactive object the creation step runs once, not again at activation.
  engine::GameObject* hidden = engine::GameObject::Create("Hidden");
  hidden->SetActive(false);
  LuaUIViewBehaviour::Create(hidden, "Moments");
  hidden->SetActive(true);
  EXPECT_EQ(TakeCalls(), "Awake/2TC | OnEnable/2TC");
}

TEST_F(LuaBehaviourTest, AddLuaComponentReusesThePathAndAddsForAnother) {
  WritePacked("Other", "return {}");
  engine::GameObject* go = engine::GameObject::Create("Host");
  LuaBehaviour* a = LuaBehaivourExtensions::AddLuaComponent(go, "Moments");
  EXPECT_EQ(LuaBehaivourExtensions::AddLuaComponent(go, "Moments"), a);
  LuaBehaviour* b = LuaBehaivourExtensions::AddLuaComponent(go, "Other");
  EXPECT_NE(a, b);
  EXPECT_EQ(go->components().size(), 3u);  // the transform and two behaviours
  EXPECT_EQ(Eval("return runs"), "1");
}

TEST_F(LuaBehaviourTest, CacheModeOffRerunsTheScriptBeforeEveryCallExceptForCocos) {
  LuaModule::CacheMode = false;
  engine::GameObject* go = Placed("Vornkit.LuaBehaviour");
  Eval("runs = 0");
  Frames(3);  // Start, then Update and LateUpdate per frame: seven calls
  EXPECT_EQ(Eval("return runs"), "7");
  engine::Object::DestroyImmediate(go);

  WritePacked("Common/Components/CocosStateBehaviour", kMomentsScript);
  Eval("runs = 0");
  engine::GameObject* cocos = Placed("Vornkit.CocosStateBehaviour", "");
  Frames(3);
  EXPECT_EQ(cocos->GetComponent<CocosStateBehaviour>()->LuaPath, "Common/Components/CocosStateBehaviour");
  EXPECT_EQ(Eval("return runs"), "1");  // bound once at creation
}

TEST_F(LuaBehaviourTest, ScriptWithoutUpdateRaisesNothing) {
  WritePacked("Still", "return {}");
  log::Capture capture;
  engine::GameObject* go = engine::GameObject::Create("Still");
  LuaBehaviour::Create(go, "Still");
  Frames(5);
  for (const auto& line : capture.Lines()) EXPECT_LT(line.level, log::Level::Error) << line.text;
}

TEST_F(LuaBehaviourTest, ErrorTexts) {
  WritePacked("NumberStart", "return {Start = 5}");
  WritePacked("NotTable", "return 5");
  engine::GameObject* go = engine::GameObject::Create("Host");

  log::Capture capture;
  LuaBehaviour* b = LuaBehaviour::Create(go, "NumberStart");
  Frames(1);  // the engine's Start call is lost, with the error logged
  EXPECT_TRUE(capture.Contains(log::Level::Error, "NumberStart: Start must be function!"));
  EXPECT_THROW(
      {
        try {
          b->CallLuaFunction("Start", {});
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "NumberStart: Start must be function!");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_FALSE(b->CallLuaFunction("Absent", {}).has_value());

  try {
    LuaBehaviour::Create(go, "NotTable");
    ADD_FAILURE() << "no error";
  } catch (const AssertionError& e) {
    EXPECT_STREQ(e.what(), "Assert Failed! NotTable Script Must Return Lua Table with functions!");
  }
  auto* unbound = static_cast<LuaBehaviour*>(go->components().back().get());
  ASSERT_EQ(unbound->LuaPath, "NotTable");
  try {
    unbound->CallLuaFunction("Update", {});
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "NotTable: cannot get table!");
  }

  try {
    LuaBehaviour::Create(go, "Nowhere");
    ADD_FAILURE() << "no error";
  } catch (const AssertionError& e) {
    EXPECT_STREQ(e.what(), "Assert Failed! Not exist Lua: Nowhere");
  }

  // Unbound: every call does nothing.
  auto* empty = go->AddComponent<LuaBehaviour>();
  EXPECT_FALSE(empty->CallLuaFunction("Start", {}).has_value());
}

TEST_F(LuaBehaviourTest, ScriptsCallFunctionsThroughTheComponentsAndTheExtensions) {
  engine::GameObject* go = engine::GameObject::Create("Host");
  LuaBehaviour::Create(go, "Moments");
  lua_State* L = lua::LuaEnv::Get().L();
  lua::PushObject(L, go);
  lua_setglobal(L, "host");
  EXPECT_EQ(Eval("local b = CS.LuaBehaivourExtensions.AddLuaComponent(host, 'Moments'); local s, p = b:CallLuaFunction('Sum', 2, 3); return s .. ',' .. p"),
            "5,6");
  EXPECT_EQ(Eval("local s, p = CS.LuaBehaivourExtensions.CallFunc({f = function(a, b) return a - b, a * b end}, 'f', 7, 2); return s .. ',' .. p"),
            "5,14");
  EXPECT_EQ(Eval("return CS.LuaBehaivourExtensions.CallFunc({}, 'f', 1)"), "nil");
  EXPECT_EQ(Eval("return CS.LuaBehaivourExtensions.CallFunc({f = 1}, 'f')"), "nil");
}

TEST_F(LuaBehaviourTest, ViewFillsItsOutletsOnEveryReload) {
  WritePacked("View", "local M = {}\nfunction M.Awake(self) seen = self.me and self.me.name end\nreturn M");
  engine::GameObject* go = Placed("Vornkit.LuaUIViewBehaviour", R"("LuaPath": "View", "OutletInfos": [
      {"Name": "me", "ComponentType": "Engine.GameObject", "Object": {"ref": ""}}])");
  EXPECT_EQ(Eval("return seen"), "Placed");
  auto* view = go->GetComponent<LuaUIViewBehaviour>();
  ASSERT_TRUE(view->GetLuaTable().isTable());
  EXPECT_TRUE(view->GetLuaTable().Get("me").valid());
  view->Reload();
  Eval("seen = nil");
  view->CallLuaFunction("Awake", {view->GetLuaTable()});
  EXPECT_EQ(Eval("return seen"), "Placed");
}

}  // namespace
}  // namespace quen::test
