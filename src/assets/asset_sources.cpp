#include "assets/asset_sources.h"

#include "platform/core/application.h"
#include "platform/core/runtime.h"

namespace quen {

AssetSourceHooks& AssetSources() { return engine::Runtime::Current().Service<AssetSourceHooks>(); }

std::string DownloadRoot(bool isGame) {
  if (const auto& hook = AssetSources().downloadRoot) return hook(isGame);
  std::string data = engine::Application::persistentDataPath();
  return isGame ? data + "/Resources/" : data + "/Resources";
}

int CacheTextureFormat() {
  const auto& hook = AssetSources().textureFormat;
  return hook ? hook() : engine::TextureFormat::ETC2_RGBA8;
}

}  // namespace quen
