// Audio on SDL2_mixer. The mixer is process-wide in SDL: the first run to open it picks the
// driver, and later runs share it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_backend.h"

struct Mix_Chunk;

namespace quen::engine {

// Opens the mixer on an SDL audio driver ("" for SDL's choice of a real device, "dummy" for no
// device) unless it is open already. False with `error` when that driver does not open.
bool OpenSdlMixer(const std::string& driver, std::string* error);
// Decodes with the open mixer (WAV, MP3, OGG into its 16-bit output format).
std::shared_ptr<AudioClip> DecodeWithSdlMixer(std::span<const uint8_t> encoded, std::string* error);
// The open mixer's output rate and channels, or SDL_mixer's defaults when it is not open.
int SdlMixerRate();
int SdlMixerChannels();

// The real output device: each voice is a mixer channel playing the clip's samples in place.
class SdlAudioBackend final : public AudioBackend {
 public:
  ~SdlAudioBackend() override;
  // Opens the device; false with `error` when there is none.
  bool Open(std::string* error) { return OpenSdlMixer("", error); }
  std::string_view name() const override { return "sdl"; }
  std::shared_ptr<AudioClip> Decode(std::span<const uint8_t> encoded, AudioType, std::string* error) override {
    return DecodeWithSdlMixer(encoded, error);
  }
  VoiceId Play(std::shared_ptr<const AudioClip> clip, const VoiceSettings& settings) override;
  void Stop(VoiceId voice) override;
  void SetPaused(VoiceId voice, bool paused) override;
  void SetVolume(VoiceId voice, float volume) override;
  // SDL_mixer cannot change a playing chunk's rate or loop count: these take effect at the next
  // Play of the player.
  void SetPitch(VoiceId, float) override {}
  void SetLoop(VoiceId, bool) override {}
  bool IsSounding(VoiceId voice) const override;
  double Position(VoiceId voice) const override;

 private:
  struct Voice {
    VoiceId id = 0;
    int channel = -1;
    std::shared_ptr<const AudioClip> clip;
    std::vector<int16_t> resampled;  // the clip at another pitch, when asked for
    Mix_Chunk* chunk = nullptr;
    double seconds = 0;          // clip length at its pitch
    uint64_t started_ms = 0, paused_ms = 0, paused_total_ms = 0;
    bool loop = false, paused = false;
  };
  Voice* Find(VoiceId id);
  const Voice* Find(VoiceId id) const;
  void Release(Voice& v);
  // Voices whose channel went quiet by itself are released (their chunks freed).
  void Reap();
  std::vector<Voice> voices_;
  VoiceId next_id_ = 1;
};

}  // namespace quen::engine
