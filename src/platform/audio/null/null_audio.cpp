#include "platform/audio/null/null_audio.h"

#include "platform/audio/sdl/sdl_audio.h"

namespace quen::engine {

NullAudioBackend::NullAudioBackend() : voices_(SdlMixerRate(), SdlMixerChannels()) {}

std::shared_ptr<AudioClip> NullAudioBackend::Decode(std::span<const uint8_t> encoded, AudioType, std::string* error) {
  if (!OpenSdlMixer("dummy", error)) return nullptr;
  return DecodeWithSdlMixer(encoded, error);
}

}  // namespace quen::engine
