#include "assets/load_sprite_demo.h"

#include "platform/graphics/sprite.h"
#include "platform/core/task.h"
#include "platform/graphics/texture.h"
#include "platform/base/log.h"
#include "platform/lua/class_builder.h"

namespace quen {
namespace Vornic {

std::shared_ptr<SpriteLoader> SpriteLoader::Load(const std::string& path, Callback callback) {
  ResourceLoader::Callback wrapped;
  if (callback)
    wrapped = [callback = std::move(callback)](bool isOk, Result r) { callback(isOk, std::dynamic_pointer_cast<engine::Sprite>(r)); };
  return AutoNew<SpriteLoader>(path, std::move(wrapped));
}

std::shared_ptr<engine::Sprite> SpriteLoader::Asset() const { return std::dynamic_pointer_cast<engine::Sprite>(ResultObject); }

void SpriteLoader::Init(const std::string& url, const Args& args) {
  ResourceLoader::Init(url, args);
  StartBridge(url, &SpriteLoader::OnPicture);
}

void SpriteLoader::OnPicture(bool isOk, Result obj) {
  auto texture = std::dynamic_pointer_cast<engine::Texture2D>(obj);
  std::string name = Url.substr(Url.rfind('/') + 1);
  name = name.substr(0, name.rfind('.'));
  OnFinish(texture ? engine::Sprite::Create(name, texture) : nullptr);
}

}  // namespace Vornic

namespace {
const std::vector<std::string> kButtons = {"button_green", "button_red", "button_yellow"};
}  // namespace

void LoadSpriteDemo_quen::Start() {
  for (engine::UI::Dropdown* list : {spriteDropdown, atlasDropdown}) {
    if (!list) continue;
    list->ClearOptions();
    list->AddOptions(kButtons);
  }
  if (spriteDropdown) spriteDropdown->onValueChanged = [this](int i) { OnSpriteChosen(i); };
  if (atlasDropdown) atlasDropdown->onValueChanged = [this](int i) { OnAtlasChosen(i); };
  if (releaseSpriteButton) releaseSpriteButton->onClick.Add([this] { StartTask(ReleaseLater(false)); });
  if (releaseAtlasButton) releaseAtlasButton->onClick.Add([this] { StartTask(ReleaseLater(true)); });
}

void LoadSpriteDemo_quen::Show(const std::shared_ptr<engine::Sprite>& sprite) {
  if (!sprite || !targetImage || targetImage->IsDestroyed()) return;
  targetImage->sprite = sprite;
  targetImage->SetNativeSize();
  log::Infof("图片加载完成:{}", sprite->name());
}

void LoadSpriteDemo_quen::OnSpriteChosen(int index) {
  if (index < 0 || static_cast<size_t>(index) >= kButtons.size()) return;
  const std::string& name = kButtons[static_cast<size_t>(index)];
  log::Infof("切换{},{}", name, index);
  std::string path = "uiatlas/button/" + name + ".png";
  if (spriteLoaders_.count(path)) {
    Show(spriteLoaders_[path]->Asset());
    return;
  }
  spriteLoaders_[path] = Vornic::SpriteLoader::Load(path, [this](bool isOk, std::shared_ptr<engine::Sprite> s) {
    if (isOk) Show(s);
  });
}

void LoadSpriteDemo_quen::OnAtlasChosen(int index) {
  if (index < 0 || static_cast<size_t>(index) >= kButtons.size()) return;
  const std::string& name = kButtons[static_cast<size_t>(index)];
  log::Infof("切换{},{}", name, index);
  // A second holder for the same atlas shares its load; the previous one is let go.
  auto previous = atlasLoader_;
  atlasLoader_ = Vornic::VnSpriteAtlasLoader::Load("uiatlas/buttonatlas.spriteatlas", name,
                                                   [this](bool isOk, std::shared_ptr<engine::Sprite> s) {
                                                     if (isOk) Show(s);
                                                   });
  if (previous) previous->Release();
}

engine::Task LoadSpriteDemo_quen::ReleaseLater(bool atlas) {
  co_await engine::WaitForSeconds{kReleaseDelay};
  if (atlas) {
    if (atlasLoader_) atlasLoader_->Release(true);
    atlasLoader_.reset();
  } else {
    for (auto& [path, loader] : spriteLoaders_) loader->Release(true);
    spriteLoaders_.clear();
  }
  if (targetImage && !targetImage->IsDestroyed()) engine::Object::Destroy(targetImage);
  Vornic::ResourceModule::Instance().Collect();
}

QUEN_DEFINE_TYPE(LoadSpriteDemo_quen, "LoadSpriteDemo_quen", engine::Behaviour) {
  type.Field<&LoadSpriteDemo_quen::targetImage>("targetImage");
  type.Field<&LoadSpriteDemo_quen::spriteDropdown>("spriteDropdown");
  type.Field<&LoadSpriteDemo_quen::atlasDropdown>("atlasDropdown");
  type.Field<&LoadSpriteDemo_quen::releaseSpriteButton>("releaseSpriteButton");
  type.Field<&LoadSpriteDemo_quen::releaseAtlasButton>("releaseAtlasButton");
}

namespace Vornic {
QUEN_DEFINE_TYPE(SpriteLoader, "Vornic.SpriteLoader", AssetFileBridgedLoader) { type.Property<&SpriteLoader::Asset>("Asset"); }
}  // namespace Vornic


}  // namespace quen
