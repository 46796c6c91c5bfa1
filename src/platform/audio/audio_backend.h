// What a run plays its sound through. The backend is chosen for each run from the framework
// settings ([Engine] Audio, in platform/backends); the clips and, later, the players ask the
// current run's backend.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/audio/audio_clip.h"

namespace quen::engine {

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // "sdl" (a real output device) or "null" (exact state, no device).
  virtual std::string_view name() const = 0;
  // Decodes a whole sound into 16-bit interleaved samples in the output's format, or returns
  // nothing with `error` set (an unknown or damaged format).
  virtual std::shared_ptr<AudioClip> Decode(std::span<const uint8_t> encoded, AudioType type, std::string* error) = 0;

  // The current run's backend; a logic error when the run chose none (its start-up declares the
  // backends' table, which chooses).
  static AudioBackend& Current();
  static AudioBackend* Find();
  static void Install(std::shared_ptr<AudioBackend> backend);
};

}  // namespace quen::engine
