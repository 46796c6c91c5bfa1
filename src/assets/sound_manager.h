// SoundManager_quen: the game's sounds on two players wired up in the scene, one for background
// music and one for effects. Built-in sounds are clips of the built-in resources, found through the
// asset path map; downloaded ones are MP3 files under a downloader's folder, read through the base
// downloader's audio loader in a task on this component. The manager keeps no cache: a preload
// only has the clip loaded once, so that the next play finds it ready (the built-in resources keep
// what they loaded).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/audio/audio_source.h"
#include "platform/core/object.h"
#include "platform/core/runtime.h"

namespace quen {

class SoundManager_quen : public engine::Behaviour {
  QUEN_REFLECT(SoundManager_quen)
 public:
  SoundManager_quen();
  ~SoundManager_quen() override;

  // The most recently created manager of the run.
  static inline engine::RunLocal<SoundManager_quen*> Instance{nullptr};

  engine::AudioSource* bgmAudioSource = nullptr;
  engine::AudioSource* effectAudioSource = nullptr;

  void playMusicBackground(const std::string& name, bool isLoop);
  void stopMusicBackground();
  void pauseMusicBackground();
  bool isBackgroundMusicPlaying() const;
  void playMusicEffect(const std::string& name, bool isLoop, float volumeScale);
  // Stops the effects player; `name` is not looked at.
  void stopMusicEffect(const std::string& name);
  void preloadEffect(const std::string& name);

  // `name` is a file name without its ending (".mp3" is added); `isGame` picks the game
  // downloader's folder + "/Resources/" instead of the base downloader's. These return at once;
  // the sound starts once the file has been read.
  void playMusicBackgroundFromDownloadPath(const std::string& name, bool isLoop, bool isGame);
  void playMusicEffectFromDownloadPath(const std::string& name, bool isLoop, float volumeScale, bool isGame);
  void preloadEffectFromDownloadPath(const std::string& name, bool isGame);

 private:
  // The built-in clip of a logical name (null when there is none); `mapped` gets the mapped path.
  static std::shared_ptr<engine::AudioClip> LoadBuiltin(const std::string& name, std::string* mapped);
  void PlayMusic(std::shared_ptr<engine::AudioClip> clip, bool isLoop);
  void PlayEffect(std::shared_ptr<engine::AudioClip> clip, bool isLoop, float volumeScale, const std::string& logName);
  void LoadDownloaded(const std::string& name, bool isGame, std::function<void(std::shared_ptr<engine::AudioClip>)> then);
};

}  // namespace quen
