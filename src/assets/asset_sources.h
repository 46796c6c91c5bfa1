// What the asset caches (sprites, skeletons, sounds) read downloaded content through. The
// downloaders and the script utilities stand above this layer; they fill these hooks in when a run
// starts (their types' start), and a cache used in a run without them falls back as noted.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/audio/audio_clip.h"
#include "platform/core/task.h"
#include "platform/graphics/texture.h"

namespace quen {

struct AssetSourceHooks {
  // GetLocalPath() of the base downloader (false) or of the game downloader + "/Resources/"
  // (true). Without it: the persistent data folder + "/Resources" (+ "/" for the game form).
  std::function<std::string(bool isGame)> downloadRoot;
  // The base downloader's LoadImage: a picture relative to its media folder, called back with
  // the texture or null.
  std::function<engine::Task(std::string url, std::function<void(std::shared_ptr<engine::Texture2D>)>)> loadImage;
  // The base downloader's LoadAudioClip: an MP3 file relative to `savePath`, called back with the
  // clip on success only.
  std::function<engine::Task(std::string savePath, std::string url, std::function<void(std::shared_ptr<engine::AudioClip>)>)>
      loadAudioClip;
  // GameUtil_quen.getTextureFormat().
  std::function<int()> textureFormat;
};

// The current run's hooks.
AssetSourceHooks& AssetSources();
// The download root by the hook, or its fallback.
std::string DownloadRoot(bool isGame);
// The texture format by the hook, or ETC2_RGBA8.
int CacheTextureFormat();

}  // namespace quen
