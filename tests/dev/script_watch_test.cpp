// Live reload in a run of its own: script components take the new table, other scripts leave the
// import cache, packed scripts are watched as readable ones are, and a script that does not load
// leaves the old one running.
#include <gtest/gtest.h>

#include <functional>

#include "dev/script_watch.h"
#include "lua/lua_behaviour.h"
#include "tests/support/lua_layer_fixture.h"
#include "ui/ui_types.h"

namespace quen {
namespace {

class ScriptWatchTest : public test::LuaLayerTest {
 protected:
  ScriptWatchTest() : LuaLayerTest(&Vornic::UI::WindowTypes) {
    Vornkit::LuaModule::SourceFolder = (dir_ / "src").string();
  }
  void WriteSource(const std::string& name, const std::string& text) {
    test::WriteFile(dir_ / "src" / "Lua" / (name + ".lua"), text);
  }
  // Two looks: the change is seen, then seen steady.
  int Look() {
    watcher.Check();
    return watcher.Check();
  }
  static std::string Counter(int value) {
    return "return { Update = function() Seen = " + std::to_string(value) + " end }";
  }
  dev::ScriptWatcher watcher;
};

TEST_F(ScriptWatchTest, ComponentsTakeTheNewTableAndKeepTheOldOneWhenTheNewDoesNotLoad) {
  struct Case {
    const char* name;
    std::string script;
    std::function<void(int)> write;
  } cases[] = {
      {"readable", "Counter", [&](int v) { WriteSource("Counter", Counter(v)); }},
      {"packed, scrambled", "Packed", [&](int v) { WritePacked("Packed", Counter(v)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& script = c.script;
    c.write(1);
    auto* b = Vornkit::LuaBehaviour::Create(engine::GameObject::Create(script), script);
    auto& world = engine::World::Get();
    world.RunFrame();
    EXPECT_EQ(Global("Seen"), 1);
    watcher.Check();
    c.write(2);
    EXPECT_EQ(Look(), 1);
    world.RunFrame();
    EXPECT_EQ(Global("Seen"), 2);
    EXPECT_EQ(watcher.reloads().back().components, 1);
    // A syntax error: reported, and the table loaded before goes on.
    if (script == "Counter") WriteSource(script, "return { Update = function() Seen = 3 end");
    else WritePacked(script, "return {");
    EXPECT_EQ(Look(), 0);
    EXPECT_FALSE(watcher.reloads().back().loaded);
    world.RunFrame();
    EXPECT_EQ(Global("Seen"), 2);
    c.write(4);
    EXPECT_EQ(Look(), 1);
    world.RunFrame();
    EXPECT_EQ(Global("Seen"), 4);
    engine::Object::DestroyImmediate(b->gameObject());
  }
}

TEST_F(ScriptWatchTest, OtherScriptsLeaveTheImportCacheAndTheStartScriptDoesNotRunAgain) {
  WriteSource("Util", "Runs = (Runs or 0) + 1 return { v = 1 }");
  auto& module = *Vornkit::LuaModule::Instance();
  EXPECT_EQ(module.Import("Util").Get("v").ToString(), "1");
  watcher.Check();
  WriteSource("Util", "Runs = (Runs or 0) + 1 return { v = 2 }");
  EXPECT_EQ(Look(), 1);
  EXPECT_EQ(Global("Runs"), 1) << "a reload only checks a script no component runs";
  EXPECT_EQ(module.Import("Util").Get("v").ToString(), "2");
  EXPECT_EQ(Global("Runs"), 2);
}

TEST_F(ScriptWatchTest, AFileSeenMidWriteWaitsUntilItStopsChanging) {
  WriteSource("Counter", Counter(1));
  auto* b = Vornkit::LuaBehaviour::Create(engine::GameObject::Create("c"), "Counter");
  (void)b;
  watcher.Check();
  WriteSource("Counter", "return { Update = func");  // the writer is still at it
  EXPECT_EQ(watcher.Check(), 0);
  WriteSource("Counter", Counter(5));  // and done
  EXPECT_EQ(watcher.Check(), 0);
  EXPECT_EQ(watcher.Check(), 1);
  EXPECT_TRUE(watcher.reloads().back().loaded);
  EXPECT_EQ(watcher.reloads().size(), 1u) << "the half-written file was never loaded";
  engine::World::Get().RunFrame();
  EXPECT_EQ(Global("Seen"), 5);
}

}  // namespace
}  // namespace quen
