#include <gtest/gtest.h>

#include <cstring>

#include "assets/assets_types.h"
#include "assets/asset_file_loader.h"
#include "assets/load_sprite_demo.h"
#include "platform/archive/asset_archive.h"
#include "platform/core/scene_loader.h"
#include "platform/ui/ui_components.h"
#include "platform/audio/audio_clip.h"
#include "platform/graphics/sprite.h"
#include "platform/graphics/texture.h"
#include "platform/base/log.h"
#include "tests/support/lua_layer_fixture.h"

namespace quen::test {
namespace {

using Vornic::ArchiveLoader;
using Vornic::AssetFileLoader;
using Vornic::AudioLoader;
using Vornic::LoaderMode;
using Vornic::ResourceLoader;
using Vornic::ResourceModule;
using Vornic::VnSpriteAtlasLoader;

// A short mono 16-bit WAV of silence.
std::string Wav() {
  const uint32_t rate = 22050, samples = 64, data = samples * 2;
  std::string w = "RIFF";
  auto u32 = [&](uint32_t v) { w.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { w.append(reinterpret_cast<const char*>(&v), 2); };
  u32(36 + data);
  w += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  w += "data";
  u32(data);
  w.append(data, '\0');
  return w;
}

std::string Png(int w, int h) {
  engine::Texture2D t(w, h);
  auto png = t.EncodeToPNG();
  return std::string(png.begin(), png.end());
}

class AssetLoadersTest : public LuaLayerTest {
 protected:
  AssetLoadersTest() : LuaLayerTest(&Vornic::AssetsTypes) {
    framework::Config::Global().Set("Vornic", "IsLoadAssetBundle", "1");
  }
  // Packs `files` into the download root as the archive `name`.
  void Archive(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files, bool scene = false) {
    TempDir src;
    for (const auto& [path, content] : files) WriteFile(src / path, content);
    std::filesystem::path out = dir_ / "data" / "Resources" / name;
    std::filesystem::create_directories(out.parent_path());
    engine::PackFolder(src.path(), out, scene);
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) engine::World::Get().RunFrame();
  }
  struct Heard {
    int calls = 0;
    bool ok = false;
    std::shared_ptr<engine::Reflected> object;
  };
};

TEST_F(AssetLoadersTest, TwoHoldersShareOneLoaderAndOneRead) {
  Archive("sfx/ding.wav", {{"sfx/ding.wav", Wav()}});
  size_t opens = ArchiveLoader::OpenCount();
  Heard a, b;
  auto first = AudioLoader::Load("sfx/ding.wav", [&](bool ok, std::shared_ptr<engine::AudioClip> clip) {
    ++a.calls, a.ok = ok, a.object = clip;
  });
  auto second = AudioLoader::Load("sfx/ding.wav", [&](bool ok, std::shared_ptr<engine::AudioClip> clip) {
    ++b.calls, b.ok = ok, b.object = clip;
  });
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->RefCount(), 2);
  Frames(4);
  EXPECT_EQ(ArchiveLoader::OpenCount() - opens, 1u);
  ASSERT_EQ(a.calls, 1);
  ASSERT_EQ(b.calls, 1);
  EXPECT_TRUE(a.ok);
  ASSERT_NE(a.object, nullptr);
  EXPECT_EQ(a.object, b.object);
  EXPECT_EQ(first->ResultAudioClip(), a.object);
  EXPECT_FLOAT_EQ(first->Progress(), 1.f);

  first->Release();
  EXPECT_FALSE(first->IsDisposed());  // one holder left
  second->Release(true);              // the last, collected now: the whole chain goes
  EXPECT_TRUE(first->IsDisposed());
  EXPECT_TRUE(first->AssetFileBridge == nullptr);
  EXPECT_EQ(ResourceLoader::SharedCount(), 0u);
}

TEST_F(AssetLoadersTest, ReleaseWhileTheArchiveIsOpeningEndsWithNone) {
  Archive("ui/panel.prefab", {{"ui/panel.prefab", R"({"format": "quen.tree", "version": 1, "root": {"name": "P"}})"}});
  Heard heard;
  auto loader = AssetFileLoader::Load("ui/panel.prefab", [&](bool ok, std::shared_ptr<engine::Reflected> obj) {
    ++heard.calls, heard.ok = ok, heard.object = obj;
  });
  EXPECT_FALSE(loader->IsCompleted);
  loader->Release(true);
  Frames(3);
  EXPECT_EQ(heard.calls, 1);
  EXPECT_FALSE(heard.ok);
  EXPECT_EQ(heard.object, nullptr);
  EXPECT_TRUE(loader->IsDisposed());
  EXPECT_EQ(ResourceLoader::SharedCount(), 0u);
  EXPECT_EQ(ResourceModule::Instance().PendingDisposals(), 0u);
}

TEST_F(AssetLoadersTest, AtlasSpritesByName) {
  Archive("uiatlas/buttonatlas.spriteatlas",
          {{"uiatlas/buttons.png", Png(64, 32)},
           {"uiatlas/buttonatlas.spriteatlas",
            R"({"sprites": [{"name": "button_red", "texture": "uiatlas/buttons.png", "rect": [0, 0, 32, 32]},
                            {"name": "button_green", "texture": "uiatlas/buttons.png", "rect": [32, 0, 32, 32]}]})"}});
  Heard green, missing;
  std::shared_ptr<engine::Sprite> sprite;
  auto loader = VnSpriteAtlasLoader::Load("uiatlas/buttonatlas.spriteatlas", "button_green",
                                          [&](bool ok, std::shared_ptr<engine::Sprite> s) { ++green.calls, green.ok = ok, sprite = s; });
  VnSpriteAtlasLoader::Load("uiatlas/buttonatlas.spriteatlas", "button_blue",
                            [&](bool ok, std::shared_ptr<engine::Sprite> s) { ++missing.calls, missing.ok = ok, missing.object = s; });
  Frames(4);
  ASSERT_EQ(green.calls, 1);
  EXPECT_TRUE(green.ok);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->rect(), engine::Rect(32, 0, 32, 32));
  EXPECT_EQ(loader->Path, "uiatlas/buttonatlas.spriteatlas");
  ASSERT_NE(loader->Asset(), nullptr);
  EXPECT_EQ(loader->Asset()->spriteCount(), 2);
  // The atlas loaded: isOk is true even though it has no sprite of that name.
  ASSERT_EQ(missing.calls, 1);
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.object, nullptr);
}

TEST_F(AssetLoadersTest, ResultsAreNamedAfterTheirUrlAndSceneArchivesGiveTheModule) {
  Archive("text/hello.txt", {{"text/hello.txt", "hi"}});
  Archive("scenes/lobby.unity", {{"lobby.json", "{}"}}, true);
  auto text = AssetFileLoader::Load("text/hello.txt", {}, LoaderMode::Sync);
  EXPECT_TRUE(text->IsCompleted);  // Sync: loaded within the call
  auto* asset = dynamic_cast<engine::TextAsset*>(text->Asset());
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->text(), "hi");
  EXPECT_EQ(asset->name(), "hello (Engine.TextAsset)~text/hello.txt");
  auto scene = AssetFileLoader::Load("scenes/lobby.unity", {}, LoaderMode::Sync);
  EXPECT_EQ(scene->ResultObject, ResourceModule::SharedInstance());
}

TEST_F(AssetLoadersTest, FailureLogTexts) {
  Archive("ui/empty.prefab", {{"other.txt", "x"}});
  log::Capture capture;
  struct Case {
    const char* path;
    const char* line;
  };
  const Case cases[] = {
      {"ui/none.prefab", "[AssetFileLoader]Load BundleLoader Failed(Error) when Finished: ui/none.prefab"},
      {"ui/empty.prefab", "Asset is NULL: ui/empty.prefab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Heard heard;
    AssetFileLoader::Load(c.path, [&](bool ok, std::shared_ptr<engine::Reflected> obj) { ++heard.calls, heard.ok = ok; },
                          LoaderMode::Sync);
    Frames(2);
    EXPECT_EQ(heard.calls, 1);
    EXPECT_FALSE(heard.ok);
    EXPECT_TRUE(capture.Contains(log::Level::Error, c.line));
  }
  framework::Config::Global().Set("Vornic", "IsLoadAssetBundle", "0");
  AssetFileLoader::Load("ui/nowhere.prefab");
  EXPECT_TRUE(capture.Contains(log::Level::Error, "Asset is NULL(from Resources Folder): ui/nowhere"));
  EXPECT_FALSE(AssetFileLoader::IsEditorLoadAsset());
}

TEST_F(AssetLoadersTest, BuiltinResourcesWhenArchivesAreOff) {
  framework::Config::Global().Set("Vornic", "IsLoadAssetBundle", "0");
  WriteFile(dir_ / "res" / "ui" / "card.prefab", R"({"format": "quen.tree", "version": 1, "root": {"name": "Card"}})");
  auto loader = AssetFileLoader::Load("ui/card.prefab");
  ASSERT_TRUE(loader->IsCompleted);
  auto* prefab = dynamic_cast<engine::PrefabAsset*>(loader->Asset());
  ASSERT_NE(prefab, nullptr);
  EXPECT_FALSE(loader->IsArchiveMode());
  loader->Release();
  Frames(1);  // the collection pass at the end of the frame
  EXPECT_TRUE(loader->IsDisposed());
}

TEST_F(AssetLoadersTest, StaticAssetLoaderMakesOneInactiveInstanceFromAnArchive) {
  Archive("ui/shop.prefab", {{"ui/shop.prefab", R"({"format": "quen.tree", "version": 1, "root": {"name": "Shop",
      "children": [{"name": "Buy"}]}})"}});
  auto loader = ResourceLoader::AutoNew<Vornic::StaticAssetLoader>("ui/shop.prefab");
  Frames(4);
  ASSERT_TRUE(loader->IsCompleted);
  engine::GameObject* shop = loader->TheGameObject();
  ASSERT_NE(shop, nullptr);
  EXPECT_EQ(shop->name(), "Shop");
  EXPECT_FALSE(shop->activeSelf());
  EXPECT_EQ(shop->transform()->parent(), nullptr);
  loader->Release(true);
  EXPECT_EQ(ResourceLoader::SharedCount(), 0u);
}

}  // namespace
}  // namespace quen::test

namespace quen::test {
namespace {

TEST_F(AssetLoadersTest, LoadSpriteDemoShowsPicturesAndAtlasSpritesThenReleases) {
  Archive("uiatlas/button/button_red.png", {{"uiatlas/button/button_red.png", Png(40, 20)}});
  Archive("uiatlas/buttonatlas.spriteatlas",
          {{"uiatlas/buttons.png", Png(90, 30)},
           {"uiatlas/buttonatlas.spriteatlas",
            R"({"sprites": [{"name": "button_yellow", "texture": "uiatlas/buttons.png", "rect": [60, 0, 30, 30]}]})"}});
  auto ui = [](const char* name) {
    engine::GameObject* go = engine::GameObject::Create(name);
    go->AddComponentInstance(std::make_shared<engine::RectTransform>());
    return go;
  };
  engine::GameObject* host = engine::GameObject::Create("Demo");
  host->SetActive(false);
  auto* demo = host->AddComponent<LoadSpriteDemo_quen>();
  demo->targetImage = ui("Target")->AddComponent<engine::UI::Image>();
  demo->spriteDropdown = ui("Sprites")->AddComponent<engine::UI::Dropdown>();
  demo->atlasDropdown = ui("Atlas")->AddComponent<engine::UI::Dropdown>();
  demo->releaseSpriteButton = ui("ReleaseSprites")->AddComponent<engine::UI::Button>();
  demo->releaseAtlasButton = ui("ReleaseAtlas")->AddComponent<engine::UI::Button>();
  host->SetActive(true);
  Frames(1);
  EXPECT_EQ(demo->spriteDropdown->options, (std::vector<std::string>{"button_green", "button_red", "button_yellow"}));
  EXPECT_EQ(demo->atlasDropdown->options.size(), 3u);

  log::Capture capture;
  demo->spriteDropdown->set_value(1);
  Frames(5);
  EXPECT_TRUE(capture.Contains(log::Level::Info, "切换button_red,1"));
  EXPECT_TRUE(capture.Contains(log::Level::Info, "图片加载完成:button_red"));
  EXPECT_EQ(demo->targetImage->rectTransform()->sizeDelta, engine::Vector2(40, 20));

  demo->atlasDropdown->set_value(2);
  Frames(5);
  EXPECT_TRUE(capture.Contains(log::Level::Info, "图片加载完成:button_yellow"));
  EXPECT_EQ(demo->targetImage->rectTransform()->sizeDelta, engine::Vector2(30, 30));

  std::weak_ptr<engine::Reflected> image = demo->targetImage->weak_from_this();
  demo->releaseSpriteButton->onClick.Invoke();
  Frames(60);  // one virtual second: not yet
  EXPECT_FALSE(image.expired() || image.lock()->IsDestroyed());
  Frames(5 * 60);
  EXPECT_TRUE(image.expired() || image.lock()->IsDestroyed());
  EXPECT_TRUE(demo->spriteLoaders().empty());
  EXPECT_NE(demo->atlasLoader(), nullptr);  // the other button's loaders are its own
}

}  // namespace
}  // namespace quen::test

namespace quen::test {
namespace {

TEST_F(AssetLoadersTest, TemplatesReferToPicturesInResourcesAndArchives) {
  WriteFile(dir_ / "res" / "pics" / "red.png", Png(12, 6));
  Archive("uiatlas/green.png", {{"uiatlas/green.png", Png(8, 4)}});
  auto tree = engine::ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "root": {"name": "Pics", "children": [
      {"name": "A", "components": [{"type": "Engine.RectTransform"}, {"type": "Engine.UI.Image", "fields": {"sprite": {"resource": "pics/red"}}}]},
      {"name": "B", "components": [{"type": "Engine.RectTransform"}, {"type": "Engine.UI.Image", "fields": {"sprite": {"asset": "uiatlas/green.png:green"}}}]},
      {"name": "C", "components": [{"type": "Engine.RectTransform"}, {"type": "Engine.UI.RawImage", "fields": {"texture": {"resource": "pics/red"}}}]}
    ]}})", "pics.prefab");
  engine::GameObject* pics = engine::Instantiate(*tree);
  auto* a = pics->transform()->Find("A")->gameObject()->GetComponent<engine::UI::Image>();
  auto* b = pics->transform()->Find("B")->gameObject()->GetComponent<engine::UI::Image>();
  auto* c = pics->transform()->Find("C")->gameObject()->GetComponent<engine::UI::RawImage>();
  ASSERT_NE(a->sprite, nullptr);
  EXPECT_EQ(a->sprite->texture()->width(), 12);
  ASSERT_NE(b->sprite, nullptr);
  EXPECT_EQ(b->sprite->rect().width, 8);
  ASSERT_NE(c->texture, nullptr);
  EXPECT_THROW(engine::ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "root": {"name": "X", "components": [
      {"type": "Engine.RectTransform"}, {"type": "Engine.UI.Image", "fields": {"sprite": {"asset": "nowhere.png:x"}}}]}})", "x.prefab"),
               engine::SceneError);
}

}  // namespace
}  // namespace quen::test

namespace quen::test {
namespace {

TEST_F(AssetLoadersTest, ScriptsLoadThroughTheSameLoaders) {
  Archive("text/hello.txt", {{"text/hello.txt", "hi"}});
  Eval(R"(
    heard = 'none'
    loader = CS.Vornic.AssetFileLoader.Load('text/hello.txt', function(ok, obj) heard = tostring(ok) .. ' ' .. obj.text end,
                                            CS.Vornic.LoaderMode.Sync)
  )");
  EXPECT_EQ(Eval("return heard"), "true hi");
  EXPECT_EQ(Eval("return loader.IsCompleted and loader.Progress"), "1.0");
  Eval("loader:Release(true)");
  EXPECT_EQ(ResourceLoader::SharedCount(), 0u);
  EXPECT_EQ(Eval("return CS.Vornic.AssetFileLoader.IsEditorLoadAsset"), "false");
}

}  // namespace
}  // namespace quen::test

namespace quen::test {
namespace {

TEST_F(AssetLoadersTest, RefreshMaterialsShadersTakesTheShaderOfTheSameName) {
  engine::GameObject* go = engine::GameObject::Create("Pic");
  auto* image = go->AddComponent<engine::UI::Image>();
  auto stale = std::make_shared<engine::UI::Shader>();
  stale->set_name("UI/Default");
  image->material = std::make_shared<engine::UI::Material>();
  image->material->shader = stale;
  AssetFileLoader::RefreshMaterialsShaders(image);
  EXPECT_EQ(image->material->shader, engine::UI::Shader::Find("UI/Default"));
  EXPECT_NE(image->material->shader, stale);
  AssetFileLoader::RefreshMaterialsShaders(nullptr);
}

}  // namespace
}  // namespace quen::test
