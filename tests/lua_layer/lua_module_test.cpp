#include <gtest/gtest.h>

#include "lua/load_lua_files.h"
#include "lua/lua_module.h"
#include "tests/support/lua_layer_fixture.h"
#include "platform/base/log.h"
#include "platform/lua/call.h"

namespace quen::test {
namespace {

using Vornkit::LuaModule;

class LuaModuleTest : public LuaLayerTest {
 protected:
  LuaModule& module() { return *LuaModule::Instance(); }
  // A module that counts its runs in the global `runs`.
  static std::string Counting(const std::string& result) { return "runs = (runs or 0) + 1\nreturn " + result; }
};

TEST_F(LuaModuleTest, EmptyPathReturnsNullAndMissingScriptRaisesTheAssertText) {
  EXPECT_FALSE(module().CallScript("").valid());
  log::Capture capture;
  try {
    module().CallScript("UI/Nope");
    FAIL() << "no error";
  } catch (const AssertionError& e) {
    EXPECT_STREQ(e.what(), "Assert Failed! Not exist Lua: UI/Nope");
  }
  EXPECT_TRUE(capture.Contains(log::Level::Error, "Assert Failed! Not exist Lua: UI/Nope"));
  EXPECT_EQ(module().CacheSize(), 0u);
}

TEST_F(LuaModuleTest, DownloadedCopyWinsOverThePackedOne) {
  WritePacked("Greeting", "return 'packed'");
  EXPECT_EQ(module().CallScript("Greeting").ToString(), "packed");
  WriteDownloaded("Greeting", "return 'downloaded'");
  EXPECT_TRUE(module().HasScript("Greeting"));
  EXPECT_EQ(LuaModule::GetScriptPath("Greeting"), (dir_ / "data" / "Lua" / "Greeting.lua").generic_string());
  EXPECT_EQ(module().CallScript("Greeting").ToString(), "downloaded");
}

TEST_F(LuaModuleTest, PackedPathFollowsTheSettings) {
  framework::Config::Global().Set("Vornkit.Lua", "LuaPath", "Scripts");
  framework::Config::Global().Set("Vornic", "AssetBundleExt", ".bytes");
  WriteFile(dir_ / "packed" / "Scripts" / "Init.lua.bytes", Scrambled("return 7"));
  EXPECT_EQ(LuaModule::GetScriptPath("Init"), "Scripts/Init.lua.bytes");
  EXPECT_EQ(module().CallScript("Init").ToString(), "7");
}

TEST_F(LuaModuleTest, ImportCacheFollowsCacheMode) {
  WritePacked("UI/Login", Counting("{ name = 'login' }"));
  lua::LuaValue first = module().Import("UI.Login");
  lua::LuaValue second = module().Import("UI.Login");
  EXPECT_EQ(Global("runs"), 1);
  EXPECT_TRUE(first == second);  // the same table: a singleton
  EXPECT_TRUE(module().ClearCache("UI/Login"));
  EXPECT_FALSE(module().ClearCache("UI/Login"));
  module().Import("UI.Login");
  EXPECT_EQ(Global("runs"), 2);

  LuaModule::CacheMode = false;
  module().ClearAllCache();
  lua::LuaValue a = module().Import("UI.Login");
  lua::LuaValue b = module().Import("UI.Login");
  EXPECT_EQ(Global("runs"), 4);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(module().CacheSize(), 0u);
}

TEST_F(LuaModuleTest, NullResultsAreCachedAndSeveralResultsBecomeAList) {
  WritePacked("Nothing", "runs = (runs or 0) + 1");
  EXPECT_FALSE(module().DoImportScript("Nothing").valid());
  EXPECT_FALSE(module().DoImportScript("Nothing").valid());
  EXPECT_EQ(Global("runs"), 1);

  WritePacked("Pair", "return 'a', 42, nil");
  lua::LuaValue list = module().CallScript("Pair");
  ASSERT_TRUE(list.isTable());
  lua_State* L = lua::LuaEnv::Get().L();
  list.Push(L);
  lua_rawgeti(L, -1, 1);
  lua_rawgeti(L, -2, 2);
  EXPECT_STREQ(lua_tostring(L, -2), "a");
  EXPECT_EQ(lua_tointeger(L, -1), 42);
  lua_pop(L, 3);
}

TEST_F(LuaModuleTest, DottedAndLeadingDotNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"UI.Login", "UI/Login"},
      {"..Shared.Util", "../../Shared/Util"},
      {".Util", "../Util"},
      {"Init", "Init"},
  };
  for (auto [name, path] : cases) EXPECT_EQ(LuaModule::DottedNameToPath(name), path) << name;
  // "../Util" from the packed "Lua" folder is the packed file "Util.lua"; deeper climbs leave the
  // packed data and count as missing.
  WriteFile(dir_ / "packed" / "Util.lua", Scrambled("return 'util'"));
  EXPECT_EQ(module().Import(".Util").ToString(), "util");
  EXPECT_THROW(module().Import("..Shared.Util"), AssertionError);
  EXPECT_FALSE(module().HasScript("../../../etc/passwd"));
}

TEST_F(LuaModuleTest, TryImportMapsTheNameAndReportsMissingScripts) {
  WritePacked("x1/y2", "return { ok = true }");
  MakeAssetMapper("Product/Lua/UI/Login.lua", "Product/Lua/x1/y2.lua");

  lua::LuaValue value;
  EXPECT_TRUE(module().TryImport("UI/Login", value));
  EXPECT_TRUE(value.isTable());
  EXPECT_EQ(module().ClearCache("x1/y2"), true);  // keyed by the mapped name

  log::Capture capture;
  EXPECT_FALSE(module().TryImport("UI/Gone", value));
  EXPECT_FALSE(value.valid());
  EXPECT_TRUE(capture.Contains(log::Level::Error, "UI/Gone not exist !"));
  // From Lua the out value is the second result.
  EXPECT_EQ(Eval("local m = CS.Vornkit.LuaModule.Instance\n"
                 "local ok, v = m:TryImport('UI/Login')\n"
                 "local ok2, v2 = m:TryImport('UI/Gone')\n"
                 "return tostring(ok) .. tostring(v.ok) .. tostring(ok2) .. tostring(v2)"),
            "truetruefalsenil");
}

TEST_F(LuaModuleTest, CompileErrorsAndBadTextReachTheCallerAndLeaveTheCacheAlone) {
  WritePacked("Broken", "return {");
  try {
    module().Import("Broken");
    FAIL() << "no error";
  } catch (const lua::LuaError& e) {
    EXPECT_NE(e.message().find("Broken"), std::string::npos) << e.message();
  }
  WritePacked("Fails", "error('boom')");
  EXPECT_THROW(module().Import("Fails"), lua::LuaError);
  EXPECT_EQ(module().CacheSize(), 0u);

  WriteFile(dir_ / "packed" / "Lua" / "Garbled.lua", "return \xC3");
  try {
    module().CallScript("Garbled");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Lua/Garbled.lua"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("invalid UTF-8"), std::string::npos) << e.what();
  }
}

TEST_F(LuaModuleTest, SwitchOffRunsTextAsRead) {
  AssetMapper::IS_REMAME = false;
  WriteFile(dir_ / "packed" / "Lua" / "Plain.lua", "return 'plain'");
  EXPECT_EQ(module().CallScript("Plain").ToString(), "plain");
}

TEST_F(LuaModuleTest, ExecuteScriptBothFormsFromLua) {
  EXPECT_EQ(Eval("local m = CS.Vornkit.LuaModule.Instance\n"
                 "local ok, v = m:ExecuteScript('return 1, 2', 'c1')\n"
                 "return tostring(ok) .. #v .. tostring(m.IsInited) .. m.InitProgress .. "
                 "tostring(CS.Vornkit.LuaModule.CacheMode) .. tostring(m.ENV == _G)"),
            "true2false0.0truetrue");
  Eval("CS.Vornkit.LuaModule.CacheMode = false");
  EXPECT_FALSE(LuaModule::CacheMode);
}

TEST_F(LuaModuleTest, BuiltinModulesAreThereOnceTheModuleExists) {
  (void)module();
  EXPECT_EQ(Eval("local json = require 'rapidjson'\n"
                 "local pb = require 'pb'\n"
                 "return type(pb.encode) .. ' ' .. json.encode({1, 2})"),
            "function [1,2]");
}

TEST_F(LuaModuleTest, InitWaitsAFrameThenRunsInit) {
  WritePacked("Init", "initRan = (initRan or 0) + 1");
  engine::TaskRef task = engine::World::Get().tasks().Start(module().Init());
  EXPECT_EQ(Global("initRan"), 0);
  EXPECT_FALSE(module().IsInited());
  engine::World::Get().RunFrame();
  engine::World::Get().RunFrame();
  EXPECT_EQ(Global("initRan"), 1);
  EXPECT_TRUE(module().IsInited());
}

TEST_F(LuaModuleTest, PlainChunkLoader) {
  WriteFile(dir_ / "data" / "Resources" / "Games" / "Slot" / "rules.lua.txt", "plainRan = 1");
  LoadLuaFiles_quen::load("Games.Slot.rules", true);
  EXPECT_EQ(Global("plainRan"), 1);
  try {
    LoadLuaFiles_quen::load("Games.Missing", true);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Games/Missing.lua.txt"), std::string::npos) << e.what();
  }
  WriteFile(dir_ / "res" / "Lib" / "helper.lua.txt", Scrambled("localRan = 2"));
  EXPECT_EQ(Eval("CS.LoadLuaFiles_quen.load('Lib.helper', false) return localRan"), "2");
  LoadLuaFiles_quen::load("Lib.absent", false);  // silently nothing
}

}  // namespace
}  // namespace quen::test
