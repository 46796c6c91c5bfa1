// What scripts and scenes see of audio clips and players.
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_source.h"
#include "platform/core/type_builder.h"

namespace quen::engine {
namespace {

void PlayOneShotAtFullVolume(AudioSource* s, std::shared_ptr<AudioClip> clip) { s->PlayOneShot(std::move(clip), 1); }

}  // namespace

QUEN_DEFINE_ROOT_TYPE(AudioClip, "Engine.AudioClip") {
  type.Property<&AudioClip::length>("length");
  type.Property<&AudioClip::channels>("channels");
  type.Property<&AudioClip::frequency>("frequency");
  type.Property<&AudioClip::samples>("samples");
  type.Property<&AudioClip::name>("name");
}

QUEN_DEFINE_TYPE(AudioSource, "Engine.AudioSource", Behaviour) {
  type.SceneField<&AudioSource::clip_>("clip");
  type.SceneField<&AudioSource::volume_>("volume");
  type.SceneField<&AudioSource::pitch_>("pitch");
  type.SceneField<&AudioSource::mute_>("mute");
  type.SceneField<&AudioSource::loop_>("loop");
  type.Field<&AudioSource::playOnAwake>("playOnAwake");
  type.Property<&AudioSource::clip, &AudioSource::set_clip>("clip");
  type.Property<&AudioSource::volume, &AudioSource::set_volume>("volume");
  type.Property<&AudioSource::pitch, &AudioSource::set_pitch>("pitch");
  type.Property<&AudioSource::mute, &AudioSource::set_mute>("mute");
  type.Property<&AudioSource::loop, &AudioSource::set_loop>("loop");
  type.Property<&AudioSource::isPlaying>("isPlaying");
  type.Property<&AudioSource::time>("time");
  type.Method<&AudioSource::Play>("Play");
  type.Method<&AudioSource::Pause>("Pause");
  type.Method<&AudioSource::UnPause>("UnPause");
  type.Method<&AudioSource::Stop>("Stop");
  type.Method<&PlayOneShotAtFullVolume>("PlayOneShot");
  type.Method<&AudioSource::PlayOneShot>("PlayOneShot");
}

}  // namespace quen::engine
