// FontManager's fonts and text elements, BMFont texts drawn from their pages, material records.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/log.h"
#include "platform/core/resources.h"
#include "platform/core/world.h"
#include "platform/graphics/graphics_backend.h"
#include "platform/lua/env.h"
#include "tests/support/render_support.h"
#include "tests/support/lua_layer_fixture.h"
#include "ui/widgets/font_manager.h"
#include "ui/widgets/serialize_material.h"
#include "ui/widgets/widgets_types.h"

namespace quen::test {
namespace {

namespace fs = std::filesystem;

// A BMFont "score.fnt" with glyphs "A" and "B" as solid blocks of its page (white, orange), a
// kerning pair A-B, and no "C".
void WriteBitmapFont(const fs::path& folder) {
  fs::create_directories(folder);
  engine::Texture2D page(32, 16);
  page.FillRect(0, 0, 12, 16, {1, 1, 1, 1});
  page.FillRect(16, 0, 12, 16, {1, 0.5f, 0, 1});
  auto png = page.EncodeToPNG();
  std::ofstream(folder / "score_0.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                static_cast<std::streamsize>(png.size()));
  std::ofstream(folder / "score.fnt") << "info face=\"Score\" size=16 bold=0\n"
                                         "common lineHeight=20 base=16 scaleW=32 scaleH=16 pages=1 packed=0\n"
                                         "page id=0 file=\"score_0.png\"\nchars count=2\n"
                                         "char id=65 x=0 y=0 width=12 height=16 xoffset=0 yoffset=2 xadvance=14 page=0 chnl=15\n"
                                         "char id=66 x=16 y=0 width=12 height=16 xoffset=0 yoffset=2 xadvance=14 page=0 chnl=15\n"
                                         "kernings count=1\nkerning first=65 second=66 amount=-4\n";
}

const engine::TypeTable& FontTestTypes() {
  static const engine::TypeTable table{"widgets-test", {&WidgetsTypes, &engine::BackendsTypes}, {}};
  return table;
}

class Fonts : public LuaLayerTest {
 protected:
  Fonts() : LuaLayerTest(&FontTestTypes) {
    manager_ = engine::GameObject::Create("Fonts")->AddComponent<FontManager>();
    arial_ = engine::Font::GetBuiltin("Arial.ttf");
    // Three listed fonts (copies of the built-in one under other names).
    for (const char* name : {"Body", "Digits", "Title"}) {
      auto f = engine::Font::FromBytes(arial_->bytes(), name);
      manager_->fontList.push_back(f);
    }
    manager_->fontNameList = {"body", "Digits", "title"};
  }
  FontManager* manager_;
  std::shared_ptr<engine::Font> arial_;
};

TEST_F(Fonts, ListedFontsByLowerCasedNameAndTheirFallbacks) {
  ASSERT_EQ(FontManager::getInstance(), manager_);
  EXPECT_EQ(manager_->getFont("Title"), manager_->fontList[2]);
  EXPECT_EQ(manager_->getFont("Digits"), manager_->fontList[0]) << "a listed name with capitals never matches";
  EXPECT_EQ(manager_->getFont("Nothing"), manager_->fontList[0]);
  EXPECT_EQ(manager_->createTextByFontName("t", "Nothing")->font, arial_);
  EXPECT_EQ(manager_->createTextByFontName("t", "TITLE")->font, manager_->fontList[2]);
  EXPECT_EQ(manager_->getDefaultFont(), arial_);

  engine::UI::Text* text = manager_->createText("Score");
  auto* rt = text->rectTransform();
  EXPECT_EQ(text->gameObject()->name(), "Score");
  EXPECT_EQ(rt->parent(), nullptr);
  EXPECT_EQ(rt->pivot, engine::Vector2(0.5f, 0.5f));
  EXPECT_EQ(rt->anchorMin, engine::Vector2(0.5f, 0.5f));
  EXPECT_EQ(rt->anchorMax, engine::Vector2(0.5f, 0.5f));
  EXPECT_EQ(rt->sizeDelta, engine::Vector2(100, 50));
  EXPECT_EQ(rt->localPosition, engine::Vector3(0, 0, 0));
  EXPECT_EQ(text->alignment, engine::UI::TextAnchor::MiddleCenter);
  EXPECT_EQ(text->horizontalOverflow, engine::UI::HorizontalWrapMode::Overflow);
  EXPECT_EQ(text->verticalOverflow, engine::UI::VerticalWrapMode::Overflow);
  EXPECT_EQ(text->font, arial_);

  manager_->fontList.clear();
  manager_->fontNameList.clear();
  EXPECT_THROW(manager_->getFont("title"), std::out_of_range);
  lua::LuaEnv::Get().Run("ok, err = pcall(function() return CS.FontManager.getInstance():getFont('title') end)", "test");
  EXPECT_EQ(Eval("return tostring(ok) .. ' ' .. tostring(err:find('index 0') ~= nil)"), "false true");
}

TEST_F(Fonts, BMFontTextsAndFontsFromResources) {
  WriteBitmapFont(dir_ / "res" / "Fonts");
  fs::copy_file("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf", dir_ / "res" / "Fonts" / "Bold.ttf");
  auto bold = manager_->loadFont("Fonts/Bold");
  ASSERT_TRUE(bold);
  EXPECT_EQ(bold->familyName(), "Liberation Sans");

  engine::UI::Text* score = manager_->createBMFontText("Score", "Fonts/score", "");
  ASSERT_TRUE(score->font);
  EXPECT_TRUE(score->font->isBitmap());
  EXPECT_TRUE(score->font->HasCharacter('A'));
  EXPECT_FALSE(score->font->HasCharacter('C'));
  EXPECT_EQ(manager_->createBMFontText("X", "Fonts/none", "Fonts/score")->font, score->font) << "the default path";
  EXPECT_EQ(manager_->createBMFontText("Y", "Fonts/none", "")->font, nullptr) << "no font at all";
}

TEST_F(Fonts, MaterialRecordsFromJson) {
  std::string error;
  auto m = Vornic::VnSerializeMaterial::FromJson(
      R"({"MaterialName": "Gold", "ShaderName": "UI/Default", "ShaderPath": "Shaders/UIDefault",
          "Props": [{"Type": 1, "PropName": "_Color", "PropValue": "1,0.8,0.2,1"}, {"Type": 2, "PropName": "_Glow", "PropValue": "0.5"}]})",
      "gold.mat", &error);
  ASSERT_TRUE(m) << error;
  EXPECT_EQ(m->ShaderPath, "Shaders/UIDefault");
  ASSERT_EQ(m->Props.size(), 2u);
  EXPECT_EQ(m->Props[0]->Type, Vornic::ShaderType::Color);
  EXPECT_EQ(m->Props[1]->PropValue, "0.5");
  EXPECT_FALSE(Vornic::VnSerializeMaterial::FromJson(R"({"Props": [{"Type": 9}]})", "bad.mat", &error));
  EXPECT_EQ(error, "bad.mat: /Props/0/Type: expected a shader type from 0 to 4");
}

// Drawn: a BMFont text lacking a glyph leaves it out (no box); kerning pulls "B" towards "A".
class BitmapText : public RenderTest {};

TEST_F(BitmapText, DrawnFromItsPageWithAMissingGlyphLeftOut) {
  engine::Screen::SetSize(160, 60);
  fs::path folder = run_dir_ / "font";
  WriteBitmapFont(folder);
  std::string error;
  auto font = Font::FromFile(folder / "score.fnt", &error);
  ASSERT_TRUE(font) << error;
  GameObject* canvas = MakeCanvas();
  auto* text = Rect(canvas, "Score", {150, 40})->gameObject()->AddComponent<Text>();
  text->font = font;
  text->text = "ACBA";
  text->fontSize = 0;  // the BMFont's own size
  text->alignment = TextAnchor::MiddleCenter;
  quen::log::Capture capture;
  CapturedFrame frame = DrawFrame();
  EXPECT_TRUE(capture.Contains(quen::log::Level::Warning, "U+0043"));
  ExpectGolden(frame, "bmfont_text");
}

}  // namespace
}  // namespace quen::test
