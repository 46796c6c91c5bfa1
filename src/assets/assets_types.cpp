#include "assets/assets_types.h"

#include "assets/asset_file_loader.h"
#include "assets/load_sprite_demo.h"
#include "assets/particle_cache_manager.h"
#include "assets/skeleton_cache_manager.h"
#include "assets/sound_manager.h"
#include "assets/texture_packer_loader.h"
#include "lua/lua_layer_types.h"
#include "platform/audio/audio_types.h"
#include "platform/framework/framework_types.h"
#include "platform/spine/ui/spine_ui_types.h"
#include "platform/ui/ui_types.h"
#include "platform/web/web_types.h"

namespace quen::Vornic {

const engine::TypeTable& AssetsTypes() {
  static const engine::TypeTable table{
      "assets",
      {&Vornkit::LuaLayerTypes, &FrameworkTypes, &engine::UI::UITypes, &engine::WebTypes, &engine::AudioTypes, &spine::SpineUITypes},
      {&AssetFileLoader::StaticType, &AssetFileBridgedLoader::StaticType, &AudioLoader::StaticType,
       &VnSpriteAtlasLoader::StaticType, &LoaderModeTag::StaticType, &SpriteLoader::StaticType,
       &LoadSpriteDemo_quen::StaticType, &TexturePackerLoader_quen::StaticType,
       &SoundManager_quen::StaticType, &SkeletonCacheManager_quen::StaticType,
       &ParticleCacheManager_quen::StaticType},
      &StartAssetLoaders,
  };
  return table;
}

}  // namespace quen::Vornic

namespace quen {

void CreateAssetCacheObjects() {
  engine::GameObject* sound = engine::GameObject::Create("SoundManager");
  auto* music = engine::GameObject::Create("Music", sound)->AddComponent<engine::AudioSource>();
  music->playOnAwake = false;
  music->set_loop(true);
  auto* effects = engine::GameObject::Create("Effects", sound)->AddComponent<engine::AudioSource>();
  effects->playOnAwake = false;
  auto* manager = sound->AddComponent<SoundManager_quen>();
  manager->bgmAudioSource = music;
  manager->effectAudioSource = effects;

  auto* skeletons = engine::GameObject::Create("SkeletonCacheManager")->AddComponent<SkeletonCacheManager_quen>();
  skeletons->defaultMaterial = std::make_shared<engine::UI::Material>();
  skeletons->defaultMaterial->shader = engine::UI::Shader::Find("Spine/Skeleton");
  engine::GameObject::Create("ParticleCacheManager")->AddComponent<ParticleCacheManager_quen>();
}

}  // namespace quen
