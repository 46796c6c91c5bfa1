// AudioSource: a player of clips, as a scene component. Its own clip sounds on one voice (Play,
// Pause, UnPause, Stop, looped or once); PlayOneShot adds voices over it that sound once each,
// any number at a time. Volume, mute and pitch apply to every voice of the player at once (a
// one-shot's volume is the player's times its own scale); loop applies to its own clip. Stop and
// Pause act on all of its voices; disabling or destroying the player stops them.
//
// Pitch is the playback rate (1 normal, 0.5 an octave down, up to kMaxPitch). On the sdl backend
// a pitch other than 1 takes effect when a voice starts (SDL_mixer plays a copy resampled once);
// the null and capture backends follow changes at once.
#pragma once

#include <memory>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "platform/audio/audio_clip.h"
#include "platform/core/object.h"

namespace quen::engine {

class AudioSource : public Behaviour {
  QUEN_REFLECT(AudioSource)
 public:
  const std::shared_ptr<AudioClip>& clip() const { return clip_; }
  // A new clip stops the one sounding (as a player does).
  void set_clip(std::shared_ptr<AudioClip> clip);
  float volume() const { return volume_; }
  void set_volume(float volume);  // clamped to 0..1
  bool mute() const { return mute_; }
  void set_mute(bool mute);
  float pitch() const { return pitch_; }
  void set_pitch(float pitch);  // clamped to 0..kMaxPitch
  bool loop() const { return loop_; }
  void set_loop(bool loop);
  bool playOnAwake = true;

  // Plays the clip from its start, replacing what it played before; nothing without a clip.
  void Play();
  // Pauses every voice; UnPause carries on where they were.
  void Pause();
  void UnPause();
  void Stop();
  // Sounds a clip once over whatever plays, at volume x volumeScale.
  void PlayOneShot(std::shared_ptr<AudioClip> clip, float volumeScale = 1);

  // Some voice of the player sounds and the player is not paused.
  bool isPlaying() const;
  bool isPaused() const { return paused_; }
  // Seconds into the clip of its own voice (0 when it does not sound).
  float time() const;
  // Voices sounding now, its own and the one-shots (tests, the demo's checks).
  int voiceCount() const;

  void Awake() override;
  void OnDisable() override { Stop(); }
  void OnDestroy() override { Stop(); }

  // Authored values, read once the component exists (scene fields).
  std::shared_ptr<AudioClip> clip_;
  float volume_ = 1, pitch_ = 1;
  bool mute_ = false, loop_ = false;

 private:
  struct OneShot {
    VoiceId voice;
    float scale;
  };
  float Gain(float scale = 1) const { return mute_ ? 0.f : volume_ * scale; }
  // Forgets voices that ended by themselves.
  void Prune() const;
  template <class F>
  void EachVoice(F&& f);

  mutable VoiceId voice_ = 0;
  mutable std::vector<OneShot> one_shots_;
  mutable bool paused_ = false;
};

// Built-in sounds (".wav", ".ogg", ".mp3" under the built-in resources) load as AudioClip, and
// the null and capture backends follow the frame clock: what the audio types' start installs.
void StartAudio();

}  // namespace quen::engine
