// The splash customisation of Game_quen.OnBeforeInit.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_types.h"
#include "app/vk_game.h"
#include "assets/texture_packer_loader.h"
#include "platform/core/prefs.h"
#include "platform/graphics/texture.h"
#include "platform/ui/ui_components.h"
#include "tests/support/run_fixture.h"

namespace quen {
namespace {

namespace fs = std::filesystem;
using engine::Vector2;
using engine::Vector3;
using engine::UI::Image;

class Splash : public test::RunFixture {
 protected:
  Splash() : RunFixture(&AppTypes) {
    engine::GameObject::Create("TexturePacker")->AddComponent<TexturePackerLoader_quen>();
    // The entry's object is kept inactive: the splash is run directly, not the whole start.
    entry_ = engine::GameObject::Create("Game");
    entry_->SetActive(false);
    game_ = entry_->AddComponent<Game_quen>();
    canvas_ = Rect("Canvas", entry_, {1334, 750});
    image_ = Rect("Image", canvas_->gameObject(), {1334, 750})->gameObject()->AddComponent<Image>();
    logo_t_ = Rect("Logo", canvas_->gameObject(), {200, 100});
    logo_t_->localPosition = {5, 5, 0};
    logo_ = logo_t_->gameObject()->AddComponent<Image>();
    image_->transform()->localPosition = {3, 4, 0};
    Picture("splash/new.png", 300, 200);
    Picture("splash/logo.png", 64, 32);
  }
  engine::RectTransform* Rect(const char* name, engine::GameObject* parent, Vector2 size) {
    auto* rt = engine::GameObject::Create(name, parent)->AddComponent<engine::RectTransform>();
    rt->sizeDelta = size;
    return rt;
  }
  void Picture(const std::string& path, int w, int h) {
    fs::path file = engine::Application::PersistentDataFolder() / "Resources" / path;
    fs::create_directories(file.parent_path());
    auto png = engine::Texture2D(w, h).EncodeToPNG();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  void Store(int64_t opened, const std::string& path, const std::string& logo = "") {
    auto& prefs = engine::Prefs::Global();
    prefs.SetInt("AppOpendCount", opened);
    prefs.SetString("WebLoadingImgNewPath", path);
    if (!logo.empty()) prefs.SetString("WebLoadingLogoNewPath", logo);
  }
  engine::GameObject* entry_;
  Game_quen* game_;
  engine::RectTransform* canvas_;
  engine::RectTransform* logo_t_;
  Image* image_;
  Image* logo_;
};

TEST_F(Splash, AsDesignedUntilTheSecondStartWithAStoredPicture) {
  struct Case {
    const char* what;
    int64_t opened;
    const char* path;
  };
  const Case cases[] = {{"first launch", 0, "splash/new"}, {"no stored path", 3, ""}, {"a picture that is not there", 3, "splash/gone"}};
  for (const Case& c : cases) {
    Store(c.opened, c.path, "splash/logo");
    game_->CustomizeSplash();
    EXPECT_EQ(image_->sprite, nullptr) << c.what;
    EXPECT_EQ(image_->transform()->localPosition, Vector3(3, 4, 0)) << c.what;
    EXPECT_EQ(logo_t_->localPosition, Vector3(5, 5, 0)) << c.what << ": the logo is left alone too";
    EXPECT_EQ(logo_->sprite, nullptr) << c.what;
  }
}

TEST_F(Splash, TheStoredPictureIsScaledToTheCanvasAndTheLogoPlaced) {
  struct Case {
    Vector2 canvas;
    float scale;
  };
  const Case cases[] = {{{1334, 750}, 1}, {{1335, 750}, 1335.f / 1334 + 0.01f}, {{1334, 900}, 900.f / 750 + 0.01f},
                        {{1500, 900}, 1500.f / 1334 + 0.01f}};
  for (const Case& c : cases) {
    canvas_->sizeDelta = c.canvas;
    image_->transform()->localScale = {1, 1, 1};
    Store(1, "splash/new", "splash/logo");
    game_->CustomizeSplash();
    ASSERT_TRUE(image_->sprite);
    EXPECT_EQ(image_->rectTransform()->sizeDelta, Vector2(300, 200)) << "the sprite's native size";
    EXPECT_EQ(image_->transform()->localPosition, Vector3(0, 0, 0));
    EXPECT_NEAR(image_->transform()->localScale.x, c.scale, 1e-5) << c.canvas.x << " × " << c.canvas.y;
    EXPECT_NEAR(image_->transform()->localScale.y, c.scale, 1e-5);
    EXPECT_EQ(image_->transform()->localScale.z, 1);
  }
  EXPECT_NEAR(900.f / 750 + 0.01f, 1.21f, 1e-6);
  EXPECT_EQ(logo_t_->localPosition, Vector3(0, 148, 0)) << "the default logo position";
  ASSERT_TRUE(logo_->sprite);
  EXPECT_EQ(logo_->rectTransform()->sizeDelta, Vector2(64, 32));
  engine::Prefs::Global().SetInt("WebLoadingLogoPosX", -20);
  engine::Prefs::Global().SetInt("WebLoadingLogoPosY", 90);
  game_->CustomizeSplash();
  EXPECT_EQ(logo_t_->localPosition, Vector3(-20, 90, 0));
}

}  // namespace
}  // namespace quen
