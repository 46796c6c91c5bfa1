// Audio clips: sound decoded by the run's audio backend (WAV, MP3, OGG) into 16-bit interleaved
// samples in its output format.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/type_info.h"

namespace quen::engine {

enum class AudioType : int { Unknown = 0, WAV = 20, MPEG = 13, OGGVORBIS = 14 };

class AudioClip : public Reflected {
  QUEN_REFLECT(AudioClip)
 public:
  int channels() const { return channels_; }
  int frequency() const { return frequency_; }
  // Sample frames (one sample per channel each).
  int64_t samples() const { return frames_; }
  // Seconds.
  float length() const { return frequency_ > 0 ? static_cast<float>(frames_) / frequency_ : 0.f; }
  const std::vector<int16_t>& data() const { return data_; }  // interleaved
  const std::string& name() const { return name_; }
  void set_name(std::string n) { name_ = std::move(n); }

  // Decodes a whole sound with the run's backend, or returns nothing with `error` set (an unknown
  // or damaged format).
  static std::shared_ptr<AudioClip> Decode(std::span<const uint8_t> encoded, AudioType type, std::string* error);
  // A clip of these samples (interleaved, `channels` per frame).
  static std::shared_ptr<AudioClip> FromSamples(int channels, int frequency, std::vector<int16_t> samples);

 private:
  int channels_ = 0, frequency_ = 0;
  int64_t frames_ = 0;
  std::vector<int16_t> data_;
  std::string name_;
};



}  // namespace quen::engine
