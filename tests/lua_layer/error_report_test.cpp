// What a script error says once it reaches native code: renamed scripts by their source file,
// and an error inside a callback that native code made with the callback's own frames.
#include <gtest/gtest.h>

#include "lua/lua_behaviour.h"
#include "tests/support/lua_layer_fixture.h"

namespace quen {
namespace {

using ErrorReportTest = test::LuaLayerTest;

TEST_F(ErrorReportTest, ARenamedScriptIsNamedByItsSourceFile) {
  engine::GameObject::Create("AssetMapper")->AddComponent<AssetMapper>()->BuildMap(
      "Product/Lua/UI/Shop/Shop.lua", "Product/Lua/7f/00aa11bb22cc33.lua");
  WritePacked("7f/00aa11bb22cc33", "local M = {}\nfunction M.f() local t = nil; return t.x end\nM.f()\nreturn M");
  framework::Config::Global().Set("Vornkit.Lua", "LuaPath", "Lua");
  try {
    Vornkit::LuaModule::Instance()->CallScript("UI/Shop/Shop");
    FAIL() << "no error";
  } catch (const lua::LuaError& e) {
    EXPECT_TRUE(e.message().starts_with("Lua/UI/Shop/Shop.lua:2 (7f/00aa11bb22cc33): attempt to index a nil value"))
        << e.message();
    EXPECT_NE(e.traceback().find("Lua/UI/Shop/Shop.lua:3 (7f/00aa11bb22cc33): in main chunk"), std::string::npos)
        << e.traceback();
    EXPECT_EQ(e.traceback().find("[string"), std::string::npos) << e.traceback();
  }
}

TEST_F(ErrorReportTest, ACallbackThatNativeCodeCalledKeepsItsFrames) {
  // The handler runs inside a native function (CallFunc) that the script called.
  const char* code =
      "local function handler() local t = nil; return t.x end\n"
      "local function outer() CS.LuaBehaivourExtensions.CallFunc({ f = handler }, 'f', {}) end\n"
      "outer()\n";
  try {
    lua::LuaEnv::Get().Run(code, "=test");
    FAIL() << "no error";
  } catch (const lua::LuaError& e) {
    const std::string& tb = e.traceback();
    size_t handler = tb.find("test:1:"), native = tb.find("CallFunc"), outer = tb.find("test:2:"), top = tb.find("test:3:");
    EXPECT_NE(handler, std::string::npos) << tb;
    EXPECT_LT(handler, native) << tb;
    EXPECT_LT(native, outer) << tb;
    EXPECT_LT(outer, top) << tb;
    EXPECT_NE(top, std::string::npos) << tb;
  }
}

}  // namespace
}  // namespace quen
