// Audio on SDL2_mixer. The mixer is process-wide in SDL: the first run to open it picks the
// driver, and later runs share it.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio_backend.h"

namespace quen::engine {

// Opens the mixer on an SDL audio driver ("" for SDL's choice of a real device, "dummy" for no
// device) unless it is open already. False with `error` when that driver does not open.
bool OpenSdlMixer(const std::string& driver, std::string* error);
// Decodes with the open mixer (WAV, MP3, OGG into its 16-bit output format).
std::shared_ptr<AudioClip> DecodeWithSdlMixer(std::span<const uint8_t> encoded, std::string* error);

// The real output device.
class SdlAudioBackend final : public AudioBackend {
 public:
  // Opens the device; false with `error` when there is none.
  bool Open(std::string* error) { return OpenSdlMixer("", error); }
  std::string_view name() const override { return "sdl"; }
  std::shared_ptr<AudioClip> Decode(std::span<const uint8_t> encoded, AudioType, std::string* error) override {
    return DecodeWithSdlMixer(encoded, error);
  }
};

}  // namespace quen::engine
