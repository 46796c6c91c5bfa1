// Audio with no device: what plays, for how long and at what volume is kept exactly, and nothing
// is heard. Sounds still decode (for their lengths) with SDL2_mixer's codecs on SDL's silent
// driver.
#pragma once

#include "platform/audio/audio_backend.h"

namespace quen::engine {

class NullAudioBackend final : public AudioBackend {
 public:
  std::string_view name() const override { return "null"; }
  std::shared_ptr<AudioClip> Decode(std::span<const uint8_t> encoded, AudioType type, std::string* error) override;
};

}  // namespace quen::engine
