#include <gtest/gtest.h>

#include "lua/content_tools.h"
#include "tests/support/lua_layer_fixture.h"

namespace quen::test {
namespace {

class ContentToolsTest : public LuaLayerTest {};

TEST_F(ContentToolsTest, ScrambleRoundTripsByteForByte) {
  const std::string text = "-- 登录\nreturn { greeting = 'héllo 🎰' }\n";
  WriteFile(dir_ / "in.lua", text);
  auto in = (dir_ / "in.lua").string(), mid = (dir_ / "mid.lua").string(), back = (dir_ / "back.lua").string();
  ASSERT_EQ(tools::ScrambleCommand({in, mid}), 0);
  EXPECT_EQ(ReadFile(mid), Scrambled(text));
  ASSERT_EQ(tools::ScrambleCommand({"--unscramble", mid, back}), 0);
  EXPECT_EQ(ReadFile(back), text);
  ASSERT_EQ(tools::ScrambleCommand({"--key", "1111111111111", in, mid}), 0);
  EXPECT_EQ(ReadFile(mid), AssetMapper::Encrypt(text, "1111111111111"));
}

TEST_F(ContentToolsTest, ScrambleRefusesBadInputWithoutWriting) {
  WriteFile(dir_ / "bad.lua", "ok\xC3");
  auto bad = (dir_ / "bad.lua").string(), out = (dir_ / "out.lua").string();
  EXPECT_EQ(tools::ScrambleCommand({bad, out}), 1);
  // Bad arguments, as every command reports them.
  EXPECT_EQ(tools::ScrambleCommand({"--key", "12", bad, out}), 2);
  EXPECT_EQ(tools::ScrambleCommand({(dir_ / "missing.lua").string(), out}), 2);
  EXPECT_NE(tools::ScrambleCommand({bad}), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ContentToolsTest, NameMapOutputDrivesTheMapperAndTheModule) {
  WriteFile(dir_ / "src" / "Product" / "Lua" / "Init.lua", "return 'init ran'");
  WriteFile(dir_ / "src" / "Product" / "Lua" / "UI" / "Login.lua", "return { name = '登录' }");
  WriteFile(dir_ / "src" / "Assets" / "Resources" / "Art" / "bg.png", "PNG");
  auto src = (dir_ / "src").string(), out = (dir_ / "out").string();
  ASSERT_EQ(tools::NameMapCommand({"--src", src, "--out", out, "--scramble"}), 0);

  std::string shipped_login = tools::ShippedName("Product/Lua/UI/Login.lua");
  EXPECT_TRUE(shipped_login.starts_with("Product/Lua/"));
  EXPECT_TRUE(shipped_login.ends_with(".lua"));
  EXPECT_EQ(ReadFile(dir_ / "out" / shipped_login), Scrambled("return { name = '登录' }"));
  EXPECT_EQ(ReadFile(dir_ / "out" / tools::ShippedName("Assets/Resources/Art/bg.png")), "PNG");

  engine::PackedData::SetRoot(dir_ / "out");
  framework::Config::Global().Set("Vornkit.Lua", "LuaPath", "Product/Lua");
  MakeAssetMapper(ReadFile(dir_ / "out" / "AssetMapSrc.txt"), ReadFile(dir_ / "out" / "AssetMapDst.txt"));
  auto& module = *Vornkit::LuaModule::Instance();
  EXPECT_EQ(module.CallScript("Init").ToString(), "init ran");
  EXPECT_EQ(module.Import("UI.Login").GetString("name"), "登录");
  EXPECT_NE(AssetMapper::getFilePath("Art/bg"), "Art/bg");
}

TEST_F(ContentToolsTest, NameMapNeedsAFolder) {
  EXPECT_EQ(tools::NameMapCommand({"--src", (dir_ / "none").string(), "--out", (dir_ / "o").string()}), 2);
  EXPECT_NE(tools::NameMapCommand({"--out", (dir_ / "o").string()}), 0);
}

}  // namespace
}  // namespace quen::test
