// What a run plays its sound through. The backend is chosen for each run from the framework
// settings ([Engine] Audio, in platform/backends):
//   sdl      SDL2_mixer on a real output device, in real time
//   null     no device: every voice's state and position kept exactly on the run's frame clock
//   capture  the null backend's voices, mixed for real into a WAV file as the frames pass
//
// A voice is one clip sounding once or looped, at a volume and a pitch (playback rate). The
// players (AudioSource) own voices; the backend only sounds them. Voice ids are never reused
// within a run, so a stale id answers "not playing" instead of naming someone else's sound.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/audio/audio_clip.h"

namespace quen::engine {

using VoiceId = uint64_t;  // 0: no voice

struct VoiceSettings {
  float volume = 1;  // 0..1, the player's volume with mute and any one-shot scale applied
  float pitch = 1;   // playback rate, 0..kMaxPitch
  bool loop = false;
};

inline constexpr float kMaxPitch = 3;

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // "sdl", "null" or "capture".
  virtual std::string_view name() const = 0;
  // Decodes a whole sound into 16-bit interleaved samples in the output's format, or returns
  // nothing with `error` set (an unknown or damaged format).
  virtual std::shared_ptr<AudioClip> Decode(std::span<const uint8_t> encoded, AudioType type, std::string* error) = 0;

  // Starts a clip sounding from its beginning; 0 when nothing can sound (no samples, no channel).
  virtual VoiceId Play(std::shared_ptr<const AudioClip> clip, const VoiceSettings& settings) = 0;
  virtual void Stop(VoiceId voice) = 0;
  virtual void SetPaused(VoiceId voice, bool paused) = 0;
  virtual void SetVolume(VoiceId voice, float volume) = 0;
  virtual void SetPitch(VoiceId voice, float pitch) = 0;
  virtual void SetLoop(VoiceId voice, bool loop) = 0;
  // Whether the voice still sounds: a paused voice does, one that ended or was stopped does not.
  virtual bool IsSounding(VoiceId voice) const = 0;
  // Seconds into its clip; 0 for a voice that is not sounding.
  virtual double Position(VoiceId voice) const = 0;
  // The run's frame clock moved on by `seconds` (unscaled): the null and capture backends move
  // their voices on (and capture mixes that much sound); a device keeps its own time.
  virtual void Advance(double seconds) {}

  // The current run's backend; a logic error when the run chose none (its start-up declares the
  // backends' table, which chooses).
  static AudioBackend& Current();
  static AudioBackend* Find();
  static void Install(std::shared_ptr<AudioBackend> backend);
};

}  // namespace quen::engine
