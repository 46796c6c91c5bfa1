// The usage sample of the sprite loaders: two drop-down lists choose a button picture, loaded
// either as a picture of its own ("uiatlas/button/{name}.png", through the sprite loader) or from
// the atlas "uiatlas/buttonatlas.spriteatlas" (through VnSpriteAtlasLoader), and shown on the
// target image. Each button, 5 seconds after a press, releases the loaders with immediate
// collection, destroys the target image and asks the resource module to collect.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "assets/asset_file_loader.h"
#include "platform/core/object.h"
#include "platform/ui/ui_components.h"

namespace quen {

namespace Vornic {

// A picture as a sprite covering all of it, through the asset file loader.
class SpriteLoader : public AssetFileBridgedLoader {
  QUEN_REFLECT(SpriteLoader)
 public:
  using Callback = std::function<void(bool isOk, std::shared_ptr<engine::Sprite> sprite)>;
  static std::shared_ptr<SpriteLoader> Load(const std::string& path, Callback callback = {});
  std::shared_ptr<engine::Sprite> Asset() const;
  void Init(const std::string& url, const Args& args) override;

 private:
  void OnPicture(bool isOk, Result obj);
};

}  // namespace Vornic

class LoadSpriteDemo_quen : public engine::Behaviour {
  QUEN_REFLECT(LoadSpriteDemo_quen)
 public:
  static constexpr float kReleaseDelay = 5;

  engine::UI::Image* targetImage = nullptr;
  engine::UI::Dropdown* spriteDropdown = nullptr;
  engine::UI::Dropdown* atlasDropdown = nullptr;
  engine::UI::Button* releaseSpriteButton = nullptr;
  engine::UI::Button* releaseAtlasButton = nullptr;

  void Start() override;
  void OnSpriteChosen(int index);
  void OnAtlasChosen(int index);

  const std::map<std::string, std::shared_ptr<Vornic::SpriteLoader>>& spriteLoaders() const { return spriteLoaders_; }
  const std::shared_ptr<Vornic::VnSpriteAtlasLoader>& atlasLoader() const { return atlasLoader_; }

 private:
  void Show(const std::shared_ptr<engine::Sprite>& sprite);
  engine::Task ReleaseLater(bool atlas);
  std::map<std::string, std::shared_ptr<Vornic::SpriteLoader>> spriteLoaders_;
  std::shared_ptr<Vornic::VnSpriteAtlasLoader> atlasLoader_;
};


}  // namespace quen
