// Voices kept in software, on the run's frame clock: what the null and capture backends share.
//
// Time is counted in whole frames of the output (at `rate` frames per second): the clock's
// seconds are turned into output frames with the remainder carried to the next step, so a run of
// frames of 1/60 s at 44100 Hz moves every voice by exactly 735 output frames each time. A voice
// moves pitch x (clip rate / output rate) clip frames per output frame. A voice that is not
// looped ends when it passes its clip's last frame; a looped one wraps. The capture backend mixes
// the same steps that the null backend only counts, so both agree to the sample.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/audio_backend.h"

namespace quen::engine {

class SoftVoices {
 public:
  explicit SoftVoices(int rate, int channels) : rate_(rate > 0 ? rate : 44100), channels_(channels > 0 ? channels : 2) {}

  int rate() const { return rate_; }
  int channels() const { return channels_; }

  VoiceId Play(std::shared_ptr<const AudioClip> clip, const VoiceSettings& settings);
  void Stop(VoiceId voice);
  void SetPaused(VoiceId voice, bool paused);
  void SetVolume(VoiceId voice, float volume);
  void SetPitch(VoiceId voice, float pitch);
  void SetLoop(VoiceId voice, bool loop);
  bool IsSounding(VoiceId voice) const;
  double Position(VoiceId voice) const;
  size_t sounding() const { return voices_.size(); }

  // Output frames that `seconds` more of the clock cover (the carried remainder included).
  int64_t FramesFor(double seconds);
  // Moves every unpaused voice on by `frames` output frames. With `out` (interleaved floats,
  // channels() per frame, `frames` frames, zeroed by the caller), adds what they sound into it.
  void Step(int64_t frames, float* out);

 private:
  struct Voice {
    VoiceId id = 0;
    std::shared_ptr<const AudioClip> clip;
    double position = 0;  // clip frames
    VoiceSettings settings;
    bool paused = false;
  };
  Voice* Find(VoiceId id);
  const Voice* Find(VoiceId id) const;
  // Mixes `frames` output frames of one voice into `out` from its position; returns whether it
  // still sounds afterwards (a voice that is not looped ends at its last frame).
  bool MixVoice(Voice& v, int64_t frames, float* out) const;

  int rate_, channels_;
  std::vector<Voice> voices_;
  VoiceId next_id_ = 1;
  double carried_ = 0;  // seconds not yet turned into a whole output frame
};

}  // namespace quen::engine
