#include "platform/audio/audio_clip.h"

#include "platform/audio/audio_backend.h"
#include "platform/core/run_backend.h"

namespace quen::engine {
AudioBackend* AudioBackend::Find() { return RunBackend<AudioBackend>::Find(); }
AudioBackend& AudioBackend::Current() { return RunBackend<AudioBackend>::Current("audio backend"); }
void AudioBackend::Install(std::shared_ptr<AudioBackend> backend) { RunBackend<AudioBackend>::Install(std::move(backend)); }

std::shared_ptr<AudioClip> AudioClip::Decode(std::span<const uint8_t> encoded, AudioType type, std::string* error) {
  if (encoded.empty()) {
    if (error) *error = "empty sound data";
    return nullptr;
  }
  return AudioBackend::Current().Decode(encoded, type, error);
}

std::shared_ptr<AudioClip> AudioClip::FromSamples(int channels, int frequency, std::vector<int16_t> samples) {
  auto clip = std::make_shared<AudioClip>();
  clip->channels_ = channels;
  clip->frequency_ = frequency;
  clip->data_ = std::move(samples);
  clip->frames_ = channels > 0 ? static_cast<int64_t>(clip->data_.size()) / channels : 0;
  return clip;
}

}  // namespace quen::engine
