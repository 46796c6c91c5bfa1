#include "platform/audio/audio_clip.h"

#include "platform/audio/audio_backend.h"
#include "platform/core/runtime.h"

namespace quen::engine {
namespace {

// The run's backend, installed by the run's start-up.
struct AudioBackendSlot {
  std::shared_ptr<AudioBackend> backend;
};

}  // namespace

AudioBackend* AudioBackend::Find() {
  Runtime* run = Runtime::CurrentOrNull();
  auto* slot = run ? run->FindService<AudioBackendSlot>() : nullptr;
  return slot ? slot->backend.get() : nullptr;
}

AudioBackend& AudioBackend::Current() {
  if (AudioBackend* b = Find()) return *b;
  throw std::logic_error("this run has no audio backend (its start-up declares the backends' types)");
}

void AudioBackend::Install(std::shared_ptr<AudioBackend> backend) {
  Runtime::Current().Service<AudioBackendSlot>().backend = std::move(backend);
}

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
