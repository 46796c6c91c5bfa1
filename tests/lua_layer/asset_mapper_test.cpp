#include <gtest/gtest.h>

#include "lua/asset_mapper.h"
#include "tests/support/lua_layer_fixture.h"
#include "platform/core/object.h"
#include "platform/core/scene_loader.h"
#include "platform/base/log.h"

namespace quen::test {
namespace {

class AssetMapperTest : public LuaLayerTest {};

TEST_F(AssetMapperTest, WithoutAMapperEveryNameMapsToItself) {
  EXPECT_EQ(AssetMapper::getFilePath("UI/Login"), "UI/Login");
}

TEST_F(AssetMapperTest, RootsExactKeysAndExtensionlessKeys) {
  AssetMapper* m = MakeAssetMapper(
      "Product/Lua/UI/Login.lua\r\nAssets/Resources/Art/bg.png\r\nAssets/BundleResources/UI/Shop.prefab\r\n"
      "Lua/Main.lua\r\nData\\cfg.json\r\nsame.txt\r\n\r\nAssets/Resources/Sound/win.mp3",
      "Product/Lua/x1/y2.lua\nAssets/Resources/q/w.png\nAssets/BundleResources/e/r.prefab\n"
      "z/k.lua\nd/c.json\nsame.txt\nignored\nAssets/Resources/s/t.mp3");
  ASSERT_EQ(AssetMapper::sInstance, m);
  struct Case {
    const char* logical;
    const char* shipped;
  };
  const Case cases[] = {
      {"UI/Login", "x1/y2"},           // behind "Product/Lua/", extension-less
      {"UI/Login.lua", "x1/y2.lua"},   // behind the root, with extension
      {"Art/bg", "q/w"},               // "Assets/Resources/"
      {"UI/Shop", "e/r"},              // "Assets/BundleResources/", template ending
      {"Sound/win", "s/t"},
      {"Lua/Main.lua", "z/k.lua"},     // exact key
      {"Lua/Main", "z/k"},             // its extension-less key
      {"Data/cfg.json", "d/c.json"},   // backslashes read as slashes
      {"Data/cfg", "Data/cfg"},        // .json gets no extension-less key
      {"same.txt", "same.txt"},        // equal lines make no entry
      {"Product/Lua/UI/Login", "Product/Lua/x1/y2"},
      {"Missing/Thing", "Missing/Thing"},
  };
  for (const Case& c : cases) EXPECT_EQ(AssetMapper::getFilePath(c.logical), c.shipped) << c.logical;
  EXPECT_EQ(m->assetMap.count("Lua/Main"), 1u);
  EXPECT_EQ(m->assetMap.count("same.txt"), 0u);
}

TEST_F(AssetMapperTest, FolderSectionsRenameFoldersInShippedLines) {
  AssetMapper* m = MakeAssetMapper(
      "-- Folder\nAssets/Resources/Slots\nAssets/Resources/Slots/Fruit\n-- Files\n"
      "Assets/Resources/Slots/Fruit/reel.png\nAssets/Resources/Slots/Fruit/sym.txt",
      "-- Folder\nAssets/Resources/S0\nAssets/Resources/Slots/F1\n-- Files\n"
      "Assets/Resources/Slots/Fruit/a.png\nAssets/Resources/Slots/Fruit/b.txt");
  EXPECT_EQ(m->arrSrcDir, (std::vector<std::string>{"-- Folder", "Assets/Resources/Slots", "Assets/Resources/Slots/Fruit"}));
  EXPECT_EQ(m->arrDstDir, (std::vector<std::string>{"-- Folder", "Assets/Resources/S0", "Assets/Resources/Slots/F1"}));
  // The deeper folder (recorded last) is replaced first, then its parent.
  EXPECT_EQ(AssetMapper::getFilePath("Slots/Fruit/reel"), "S0/F1/a");
  EXPECT_EQ(AssetMapper::getFilePath("Slots/Fruit/sym.txt"), "S0/F1/b.txt");
  EXPECT_TRUE(m->arrResSrcDir.empty());
}

TEST_F(AssetMapperTest, UnequalListsLogOnceAndLeaveTheMapEmpty) {
  log::Capture capture;
  AssetMapper* m = MakeAssetMapper("a.png\nb.png\nc.png", "x.png\ny.png");
  EXPECT_TRUE(m->assetMap.empty());
  EXPECT_EQ(capture.Count("------------------- File Count Not Same --------------- "), 1u);
  EXPECT_EQ(AssetMapper::getFilePath("a.png"), "a.png");
}

TEST_F(AssetMapperTest, SwitchOffKeepsTheMapEmptyAndTextUnchanged) {
  framework::Config::Global().Set("Vornkit.Lua", "Rename", "off");
  AssetMapper* m = MakeAssetMapper("a.png", "x.png");
  EXPECT_FALSE(AssetMapper::IS_REMAME);
  EXPECT_TRUE(m->assetMap.empty());
  EXPECT_EQ(AssetMapper::decrptLuaTxt("\xFF not scrambled"), "\xFF not scrambled");
}

TEST_F(AssetMapperTest, RepeatedLogicalLineKeepsTheFirstAndLogs) {
  log::Capture capture;
  MakeAssetMapper("a.png\na.png", "x.png\ny.png");
  EXPECT_EQ(AssetMapper::getFilePath("a.png"), "x.png");
  EXPECT_TRUE(capture.Contains(log::Level::Error, "a.png"));
}

TEST_F(AssetMapperTest, SecretSettingIsCheckedAndDestroyedMapperStopsMapping) {
  framework::Config::Global().Set("Vornkit.Lua", "Secret", "12345");
  log::Capture capture;
  AssetMapper* m = MakeAssetMapper("a.png", "x.png");
  EXPECT_EQ(AssetMapper::SECRET, AssetMapper::kDefaultSecret);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "Vornkit.Lua.Secret"));
  framework::Config::Global().Set("Vornkit.Lua", "Secret", "9999999999999");
  AssetMapper::ApplySettings();
  EXPECT_EQ(AssetMapper::SECRET, "9999999999999");
  engine::Object::DestroyImmediate(m->gameObject());
  EXPECT_EQ(AssetMapper::sInstance, nullptr);
  EXPECT_EQ(AssetMapper::getFilePath("a.png"), "a.png");
}

TEST_F(AssetMapperTest, ListsAuthoredInASceneAsTextOrResource) {
  WriteFile(dir_ / "res" / "Maps" / "dst.txt", "Product/Lua/q/r.lua");
  auto scene = engine::ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "objects": [
      {"name": "Mapper", "components": [{"type": "AssetMapper", "fields": {
          "srcAsset": "Product/Lua/Init.lua", "dstAsset": {"resource": "Maps/dst"}}}]}]})",
                                         "first.scene");
  engine::LoadScene(*scene);
  EXPECT_EQ(AssetMapper::getFilePath("Init"), "q/r");
  try {
    engine::ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "objects": [
        {"name": "Mapper", "components": [{"type": "AssetMapper", "fields": {"srcAsset": {"resource": "Maps/none"}}}]}]})",
                              "bad.scene");
    FAIL() << "no error";
  } catch (const engine::SceneError& e) {
    EXPECT_NE(std::string(e.what()).find("bad.scene"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("srcAsset"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Maps/none"), std::string::npos) << e.what();
  }
}

TEST_F(AssetMapperTest, LocalLuaAndScriptVisibleStatics) {
  WriteFile(dir_ / "res" / "Lua" / "Hello.lua.txt", Scrambled("return 'hello 世界'"));
  EXPECT_EQ(AssetMapper::decrptLocalLua("Lua/Hello.lua"), "return 'hello 世界'");
  EXPECT_EQ(AssetMapper::decrptLocalLua("Lua/Nothing.lua"), "");
  (void)Vornkit::LuaModule::Instance();
  EXPECT_EQ(Eval("local t = CS.AssetMapper.Encrypt('名字', CS.AssetMapper.SECRET)\n"
                 "return CS.AssetMapper.Decrypt(t, CS.AssetMapper.SECRET)"),
            "名字");
  EXPECT_EQ(Eval("return CS.AssetMapper.getFilePath('A/B')"), "A/B");
  // Invalid UTF-8 reaches scripts as a Lua error with the reason.
  EXPECT_THROW(
      {
        try {
          Eval("return CS.AssetMapper.Decrypt('\\255', '1')");
        } catch (const lua::LuaError& e) {
          EXPECT_NE(e.message().find("invalid UTF-8"), std::string::npos) << e.message();
          throw;
        }
      },
      lua::LuaError);
}

}  // namespace
}  // namespace quen::test
