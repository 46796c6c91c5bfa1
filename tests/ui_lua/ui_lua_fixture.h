// Lua windows and scripted components over a real Lua environment, real template files in the
// built-in resources and scrambled scripts in the packed data, all in a temporary folder.
#pragma once

#include <string>
#include <vector>

#include "lua/lua_behaviour.h"
#include "platform/archive/asset_archive.h"
#include "platform/core/object.h"
#include "platform/framework/loader.h"
#include "tests/support/lua_layer_fixture.h"
#include "ui/lua_ui_controller.h"
#include "ui/ui_module.h"
#include "ui/ui_types.h"

namespace quen::test {

// A small component for outlets to point at.
class Label : public engine::Behaviour {
  QUEN_REFLECT(Label)
 public:
  std::string text;
};

class UILuaTest : public LuaLayerTest {
 protected:
  UILuaTest() : LuaLayerTest(&Vornic::UI::WindowTypes) {
    (void)Label::StaticType();
    framework::Config::Global().Set("Vornic.UI", "UIModuleBridge", "Vornkit.LuaWindowBridge");
    Eval("calls = {}");
  }
  void WriteTemplate(const std::string& name, const std::string& rootJson) {
    WriteFile(dir_ / "res" / "UI" / (name + ".prefab"),
              R"({"format": "quen.tree", "version": 1, "root": )" + rootJson + "}");
  }
  // The template packed as its own archive in the download root, "UI/{name}.prefab".
  void WriteTemplateArchive(const std::string& name, const std::string& rootJson) {
    TempDir src;
    WriteFile(src / "UI" / (name + ".prefab"), R"({"format": "quen.tree", "version": 1, "root": )" + rootJson + "}");
    std::filesystem::path out = dir_ / "data" / "Resources" / "UI" / (name + ".prefab");
    std::filesystem::create_directories(out.parent_path());
    engine::PackFolder(src.path(), out, false);
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) engine::World::Get().RunFrame();
  }
  // The script's record of calls, joined by " | ", and cleared.
  static std::string TakeCalls() {
    std::string s = Eval("local s = table.concat(calls, ' | '); calls = {}; return s");
    return s;
  }
  static Vornic::UI::UIModule& ui() { return Vornic::UI::UIModule::Instance(); }
};

}  // namespace quen::test
