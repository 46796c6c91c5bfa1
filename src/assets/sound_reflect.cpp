// What scripts and scenes see of the sound manager.
#include "assets/sound_manager.h"
#include "platform/core/type_builder.h"

namespace quen {

QUEN_DEFINE_TYPE(SoundManager_quen, "SoundManager_quen", engine::Behaviour) {
  // Scripts reach the manager through this field; it is null until one has been created and again
  // once the latest one is destroyed.
  type.StaticField<&SoundManager_quen::Instance>("Instance");
  // While a player is unset, the play, stop and pause calls for it do nothing, and
  // isBackgroundMusicPlaying answers false.
  type.Field<&SoundManager_quen::bgmAudioSource>("bgmAudioSource");
  type.Field<&SoundManager_quen::effectAudioSource>("effectAudioSource");
  type.Method<&SoundManager_quen::playMusicBackground>("playMusicBackground");
  type.Method<&SoundManager_quen::stopMusicBackground>("stopMusicBackground");
  type.Method<&SoundManager_quen::pauseMusicBackground>("pauseMusicBackground");
  type.Method<&SoundManager_quen::isBackgroundMusicPlaying>("isBackgroundMusicPlaying");
  type.Method<&SoundManager_quen::playMusicEffect>("playMusicEffect");
  type.Method<&SoundManager_quen::stopMusicEffect>("stopMusicEffect");
  type.Method<&SoundManager_quen::preloadEffect>("preloadEffect");
  // The three download calls give no result, so a script cannot tell from them whether the file
  // was found.
  type.Method<&SoundManager_quen::playMusicBackgroundFromDownloadPath>("playMusicBackgroundFromDownloadPath");
  type.Method<&SoundManager_quen::playMusicEffectFromDownloadPath>("playMusicEffectFromDownloadPath");
  type.Method<&SoundManager_quen::preloadEffectFromDownloadPath>("preloadEffectFromDownloadPath");
}

}  // namespace quen
