/*
 * Turns a sound name into a clip and hands it to the music or the effects player. Built-in names
 * go through the path map and play within the call; downloaded ones start a task whose callback
 * plays the clip once it has been read. Both routes end in PlayMusic or PlayEffect, which leave
 * the sound out while their player is not set.
 */
#include "assets/sound_manager.h"

#include "assets/asset_sources.h"
#include "lua/asset_mapper.h"
#include "platform/base/log.h"
#include "platform/core/resources.h"

namespace quen {

using engine::AudioClip;

SoundManager_quen::SoundManager_quen() { Instance = this; }

SoundManager_quen::~SoundManager_quen() {
  // Instance belongs to the current run, so it is touched only while there is one. It is cleared
  // only if it still points here: with A created and then B, destroying A leaves B in place.
  if (engine::Runtime::CurrentOrNull() && Instance.get() == this) Instance = nullptr;
}

std::shared_ptr<AudioClip> SoundManager_quen::LoadBuiltin(const std::string& name, std::string* mapped) {
  *mapped = AssetMapper::getFilePath(name);
  // The mapped path is handed out even when no clip is found, so that the callers can name it in
  // the log.
  return engine::BuiltinResources::Load<AudioClip>(*mapped);
}

void SoundManager_quen::PlayMusic(std::shared_ptr<AudioClip> clip, bool isLoop) {
  if (!bgmAudioSource) return;
  // A null clip is set too, so an unknown name takes the earlier music off the player.
  bgmAudioSource->set_clip(std::move(clip));
  bgmAudioSource->set_loop(isLoop);
  bgmAudioSource->Play();
}

void SoundManager_quen::PlayEffect(std::shared_ptr<AudioClip> clip, bool isLoop, float volumeScale,
                                   const std::string& logName) {
  if (!clip) log::Warning("playMusicEffect: audioClip is null! name = " + logName);
  if (!effectAudioSource) return;
  if (isLoop) {
    // The looping effect is the player's own clip: a new one replaces the loop that played.
    effectAudioSource->set_clip(std::move(clip));
    effectAudioSource->set_loop(true);
    effectAudioSource->Play();
  } else {
    // A one-shot sounds on top of what the player has running and leaves its clip alone, so
    // effects can overlap. volumeScale counts only here, not for a loop.
    effectAudioSource->PlayOneShot(std::move(clip), volumeScale);
  }
}

void SoundManager_quen::playMusicBackground(const std::string& name, bool isLoop) {
  std::string mapped;
  PlayMusic(LoadBuiltin(name, &mapped), isLoop);
}

void SoundManager_quen::stopMusicBackground() {
  if (bgmAudioSource) bgmAudioSource->Stop();
}

void SoundManager_quen::pauseMusicBackground() {
  if (bgmAudioSource) bgmAudioSource->Pause();
}

bool SoundManager_quen::isBackgroundMusicPlaying() const { return bgmAudioSource && bgmAudioSource->isPlaying(); }

void SoundManager_quen::playMusicEffect(const std::string& name, bool isLoop, float volumeScale) {
  std::string mapped;
  auto clip = LoadBuiltin(name, &mapped);
  PlayEffect(std::move(clip), isLoop, volumeScale, mapped);
}

void SoundManager_quen::stopMusicEffect(const std::string&) {
  if (effectAudioSource) effectAudioSource->Stop();
}

void SoundManager_quen::preloadEffect(const std::string& name) {
  std::string mapped;
  if (!LoadBuiltin(name, &mapped)) log::Warning("preloadEffect: audioClip is null! name = " + mapped);
}

void SoundManager_quen::LoadDownloaded(const std::string& name, bool isGame,
                                       std::function<void(std::shared_ptr<AudioClip>)> then) {
  const auto& load = AssetSources().loadAudioClip;
  // Without a loader `then` is not called, and the log line is the only sign of it.
  if (!load) {
    log::Error("load sound " + name + ": no downloader supplies sounds in this run");
    return;
  }
  StartTask(load(DownloadRoot(isGame), name + ".mp3", std::move(then)));
}

void SoundManager_quen::playMusicBackgroundFromDownloadPath(const std::string& name, bool isLoop, bool isGame) {
  LoadDownloaded(name, isGame, [this, isLoop](std::shared_ptr<AudioClip> clip) { PlayMusic(std::move(clip), isLoop); });
}

void SoundManager_quen::playMusicEffectFromDownloadPath(const std::string& name, bool isLoop, float volumeScale,
                                                        bool isGame) {
  // The name is copied into the callback, since the caller's string may be gone by the time the
  // file has been read.
  LoadDownloaded(name, isGame, [this, name, isLoop, volumeScale](std::shared_ptr<AudioClip> clip) {
    PlayEffect(std::move(clip), isLoop, volumeScale, name);
  });
}

void SoundManager_quen::preloadEffectFromDownloadPath(const std::string& name, bool isGame) {
  // The clip is dropped on arrival: the load itself is all that a preload wants.
  LoadDownloaded(name, isGame, [](std::shared_ptr<AudioClip>) {});
}

}  // namespace quen
