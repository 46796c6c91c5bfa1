// Audio with no device: what plays, for how long and at what volume is kept exactly on the run's
// frame clock (SoftVoices), and nothing is heard. Sounds still decode (for their lengths) with
// SDL2_mixer's codecs on SDL's silent driver.
#pragma once

#include "platform/audio/audio_backend.h"
#include "platform/audio/soft_voices.h"

namespace quen::engine {

class NullAudioBackend : public AudioBackend {
 public:
  NullAudioBackend();
  std::string_view name() const override { return "null"; }
  std::shared_ptr<AudioClip> Decode(std::span<const uint8_t> encoded, AudioType type, std::string* error) override;
  VoiceId Play(std::shared_ptr<const AudioClip> clip, const VoiceSettings& settings) override {
    return voices_.Play(std::move(clip), settings);
  }
  void Stop(VoiceId voice) override { voices_.Stop(voice); }
  void SetPaused(VoiceId voice, bool paused) override { voices_.SetPaused(voice, paused); }
  void SetVolume(VoiceId voice, float volume) override { voices_.SetVolume(voice, volume); }
  void SetPitch(VoiceId voice, float pitch) override { voices_.SetPitch(voice, pitch); }
  void SetLoop(VoiceId voice, bool loop) override { voices_.SetLoop(voice, loop); }
  bool IsSounding(VoiceId voice) const override { return voices_.IsSounding(voice); }
  double Position(VoiceId voice) const override { return voices_.Position(voice); }
  void Advance(double seconds) override { voices_.Step(voices_.FramesFor(seconds), nullptr); }

 protected:
  SoftVoices voices_;
};

}  // namespace quen::engine
