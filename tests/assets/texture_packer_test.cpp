// TexturePackerLoader_quen: the sheet format, downloaded and built-in sprites, borders, caches and
// the preloads over frames.
#include <gtest/gtest.h>

#include <SDL_image.h>

#include "assets/texture_packer_loader.h"
#include "download/download_mng.h"
#include "platform/base/log.h"
#include "platform/core/world.h"
#include "platform/graphics/texture.h"
#include "tests/support/lua_layer_fixture.h"

namespace quen::test {
namespace {

namespace fs = std::filesystem;
using engine::Texture2D;

TEST(TpSheet, ReadsLinesByItsRules) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"every line ends with a line feed", "a;0;0;16;16;0.5;0.5\nb;16;0;16;16;0.5;0.5\n", {"a", "b"}},
      {"the last line lacks it", "a;0;0;16;16;0.5;0.5\nb;16;0;16;16;0.5;0.5", {"a"}},
      {"carriage returns are dropped", "a;0;0;16;16;0.5;0.5\r\n", {"a"}},
      {"10 characters after trimming are too few, 11 are read", "  a;1;2;3;4;\n  ab;1;2;3;45\nabc;1;2;3;4;5;6\n", {"abc"}},
      {"a # anywhere skips the line", "# header;1;2;3;4;5;6\nx;0;0;1;1;0;0#\nok;0;0;1;1;0;0\n", {"ok"}},
      {"fewer than 7 fields", ":texture=sheet.png\nname;0;0;16;16;0.5\nkeep;0;0;16;16;0.5;0.5;1;1;1;1\n", {"keep"}},
      {"a number that does not parse still counts", "bad;x;0;16;1.5;half;0.5\n", {"bad"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const auto& l : ParseTpSheet(c.text)) names.push_back(l.name);
    EXPECT_EQ(names, c.names) << c.what;
  }
  auto lines = ParseTpSheet("a;0;0;16;16; 0.5; 0.5\nbad;x;0;16;1.5;half;0.5\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].width, 16);
  EXPECT_FLOAT_EQ(lines[0].px, 0.5f);
  EXPECT_FLOAT_EQ(lines[0].py, 0.5f);
  EXPECT_EQ(lines[1].x, 0);
  EXPECT_EQ(lines[1].height, 0);
  EXPECT_EQ(lines[1].px, 0);
  EXPECT_EQ(lines[1].line, 2);
  EXPECT_EQ(lines[1].unreadable, (std::vector<int>{1, 4, 5}));
}

class SpriteSheets : public LuaLayerTest {
 protected:
  SpriteSheets() : LuaLayerTest(&DownloadTypes) {
    engine::GameObject::Create("DownloadMng")->AddComponent<DownloadMng_quen>();
    loader_ = engine::GameObject::Create("TexturePacker")->AddComponent<TexturePackerLoader_quen>();
    root_ = dir_ / "data" / "Resources";
  }
  // A picture of w × h pixels, PNG or JPEG.
  void Picture(const fs::path& file, int w, int h, engine::Color c, bool jpeg = false) {
    Texture2D t(w, h);
    t.FillRect(0, 0, w, h, c);
    fs::create_directories(file.parent_path());
    if (jpeg) {
      SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(t.mutable_pixels().data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
      ASSERT_EQ(IMG_SaveJPG(s, file.c_str(), 90), 0) << IMG_GetError();
      SDL_FreeSurface(s);
      return;
    }
    auto png = t.EncodeToPNG();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  void Text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  TexturePackerLoader_quen* loader_;
  fs::path root_;
};

TEST_F(SpriteSheets, DownloadedPicturesPreferPngAndAreCachedByPath) {
  Picture(root_ / "hall/icon.png", 8, 4, {1, 0, 0, 1});
  Picture(root_ / "hall/icon.jpg", 2, 2, {0, 0, 1, 1}, true);
  Picture(root_ / "hall/only.jpg", 2, 2, {0, 0, 1, 1}, true);
  ASSERT_EQ(TexturePackerLoader_quen::getInstance(), loader_);
  auto sprite = loader_->LoadSpriteFromDownloadPath("hall/icon", false);
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->rect(), engine::Rect(0, 0, 8, 4)) << "the PNG, not the JPG";
  EXPECT_EQ(sprite->pivot(), engine::Vector2(0.5f, 0.5f));
  EXPECT_EQ(sprite->texture()->format(), engine::TextureFormat::ETC2_RGBA8);
  EXPECT_EQ(loader_->LoadSpriteFromDownloadPath("hall/icon", true), sprite) << "the same sprite from the cache";
  ASSERT_TRUE(loader_->LoadSpriteFromDownloadPath("hall/only", true)) << "the game root names the same folder";
  EXPECT_EQ(loader_->LoadSpriteFromDownloadPath("hall/missing", false), nullptr);
  EXPECT_EQ(loader_->m_pSpriteDic.count("hall/missing"), 0u);
  loader_->clearCache();
  EXPECT_NE(loader_->LoadSpriteFromDownloadPath("hall/icon", false), sprite) << "a new sprite after clearCache";
}

TEST_F(SpriteSheets, SheetsAreCutInOrderAndSpritesOutsideTheirPictureLeftOut) {
  Picture(root_ / "slots/reels.png", 64, 32, {0, 1, 0, 1});
  Text(root_ / "slots/reels.tpsheet", ":format=40300\n:texture=reels.png\n# Sprite sheet data\n"
                                      "cherry;0;0;16;16; 0.5; 0.5\nbell;16;0;32;16;0;1;2;2;2;2\nhuge;40;20;32;32;0.5;0.5\n");
  log::Capture capture;
  loader_->LoadSpritePackFromDownloadPath("slots/reels", false);
  const auto& sheet = loader_->m_pAtlasDic.at("slots/reels");
  ASSERT_EQ(sheet.size(), 2u);
  EXPECT_EQ(sheet[0]->name(), "cherry");
  EXPECT_EQ(sheet[0]->rect(), engine::Rect(0, 0, 16, 16));
  EXPECT_EQ(sheet[1]->rect(), engine::Rect(16, 0, 32, 16));
  EXPECT_EQ(sheet[1]->pivot(), engine::Vector2(0, 1));
  EXPECT_TRUE(capture.Contains(log::Level::Error, "reels.tpsheet:6"));
  EXPECT_TRUE(capture.Contains(log::Level::Error, "huge"));
  EXPECT_EQ(loader_->FindSpriteFromBuffer("slots/reels", "bell"), sheet[1]);

  // Borders: a new sprite replaces the cached one; an uncached path changes nothing.
  auto old = sheet[1];
  loader_->setSpriteBorderInPack("slots/reels", "bell", {1, 2, 3, 4});
  EXPECT_NE(loader_->FindSpriteFromBuffer("slots/reels", "bell"), old);
  EXPECT_EQ(loader_->FindSpriteFromBuffer("slots/reels", "bell")->border(), engine::Vector4(1, 2, 3, 4));
  EXPECT_EQ(old->border(), engine::Vector4()) << "the old sprite is left as it was";
  loader_->setSpriteBorder("never/loaded", {1, 1, 1, 1});
  EXPECT_TRUE(loader_->m_pSpriteDic.empty());

  // A missing sheet is an error for the calling script; nothing is cached.
  EXPECT_THROW(loader_->LoadSpritePackFromDownloadPath("slots/none", false), std::runtime_error);
  EXPECT_EQ(loader_->m_pAtlasDic.count("slots/none"), 0u);
  EXPECT_EQ(Eval("local l = CS.TexturePackerLoader_quen.getInstance() "
                 "local ok, e = pcall(function() l:LoadSpritePackFromDownloadPath('slots/none', false) end) "
                 "return tostring(ok) .. ' ' .. tostring(e):match('slots/none.tpsheet')"),
            "false slots/none.tpsheet");
}

TEST_F(SpriteSheets, BuiltInAtlasesAndPicturesThroughThePathMap) {
  Picture(dir_ / "res/ui/buttons.png", 32, 16, {1, 1, 0, 1});
  Text(dir_ / "res/ui/buttons.tpsheet", "ok;0;0;16;16;0.5;0.5\ncancel;16;0;16;16;0.5;0.5\n");
  Picture(dir_ / "res/ui/logo.png", 10, 10, {1, 1, 1, 1});
  EXPECT_EQ(Eval("local l = CS.TexturePackerLoader_quen.getInstance() l:PreloadAtlas('ui/buttons') "
                 "local names = l:GetSpriteInAtlas('ui/buttons') return #names .. names[1] .. names[2]"),
            "2okcancel");
  EXPECT_TRUE(loader_->LoadAtlasSprite("ui/buttons", "cancel"));
  EXPECT_FALSE(loader_->LoadAtlasSprite("ui/buttons", "absent")) << "no reload for a cached atlas";
  loader_->DeleteAtlas("ui/buttons");
  EXPECT_TRUE(loader_->GetSpriteInAtlas("ui/buttons").empty());
  auto logo = loader_->LoadSprite("ui/logo");
  ASSERT_TRUE(logo);
  EXPECT_EQ(loader_->LoadSprite("ui/logo"), logo);
}

TEST_F(SpriteSheets, PreloadsCountDownOverFrames) {
  Picture(dir_ / "res/pics/a.png", 4, 4, {1, 0, 0, 1});
  Picture(dir_ / "res/pics/b.png", 4, 4, {0, 1, 0, 1});
  loader_->LoadSprite("pics/a");  // cached under the mapped path, which is the same here
  loader_->preLoadImage({"pics/a", "pics/b", "pics/missing"});
  EXPECT_EQ(loader_->getLoadingImgCount(), 3);
  for (int i = 0; i < 20 && loader_->getLoadingImgCount() > 0; ++i) engine::World::Get().RunFrame();
  EXPECT_EQ(loader_->getLoadingImgCount(), 0);
  EXPECT_TRUE(loader_->m_pSpriteDic.count("pics/b"));
  EXPECT_FALSE(loader_->m_pSpriteDic.count("pics/missing"));

  // A downloaded sheet of n sprites takes at least n frames; a missing one is logged and counted.
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += "s" + std::to_string(i) + ";" + std::to_string(i * 4) + ";0;4;4;0.5;0.5\n";
  Picture(root_ / "big.png", 48, 4, {0, 0, 1, 1});
  Text(root_ / "big.tpsheet", lines);
  log::Capture capture;
  loader_->preLoadDownloadPackImage({"big", "gone"}, false);
  int frames = 0;
  while (loader_->getLoadingPackCount() > 0 && frames < 200) {
    engine::World::Get().RunFrame();
    ++frames;
  }
  EXPECT_EQ(loader_->getLoadingPackCount(), 0);
  EXPECT_GE(frames, 12);
  EXPECT_EQ(loader_->m_pAtlasDic.at("big").size(), 12u);
  EXPECT_TRUE(capture.Contains(log::Level::Warning, "gone.tpsheet")) << "the request's error and the address";

  // Downloaded pictures through the download manager: the PNG, else the JPG.
  Picture(root_ / "dl/one.jpg", 3, 3, {1, 1, 1, 1}, true);
  loader_->preLoadDownloadImage({"dl/one", "dl/none"});
  for (int i = 0; i < 50 && (i < 2 || loader_->getLoadingImgCount() > 0); ++i) engine::World::Get().RunFrame();
  EXPECT_EQ(loader_->getLoadingImgCount(), 0);
  EXPECT_TRUE(loader_->m_pSpriteDic.count("dl/one"));
  EXPECT_TRUE(capture.Contains(log::Level::Warning, "load image failed: "));
}

}  // namespace
}  // namespace quen::test
