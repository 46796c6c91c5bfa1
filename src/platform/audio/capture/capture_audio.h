// Audio mixed for real into a WAV file: the null backend's voices, and each frame the sound they
// make over that frame's time, summed at their volumes, clipped to 16 bits and appended to the
// file (16-bit PCM at the mixer's rate and channels). The header's sizes are brought up to date
// after every frame, so the file is a whole WAV file at any moment a test reads it. What played
// where, and the silence after a stop, are there to the sample.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/null/null_audio.h"

namespace quen::engine {

class CaptureAudioBackend final : public NullAudioBackend {
 public:
  // Writes to `path` (its folder made when missing); `error()` says why when it cannot.
  explicit CaptureAudioBackend(std::string path);
  ~CaptureAudioBackend() override;
  CaptureAudioBackend(const CaptureAudioBackend&) = delete;
  CaptureAudioBackend& operator=(const CaptureAudioBackend&) = delete;

  std::string_view name() const override { return "capture"; }
  void Advance(double seconds) override;

  bool ok() const { return file_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  int64_t framesWritten() const { return frames_; }

  // Mixes `frames` output frames of the voices into 16-bit samples (what Advance writes).
  void MixInto(int64_t frames, std::vector<int16_t>& out);

 private:
  void WriteHeader();
  std::string path_, error_;
  std::FILE* file_ = nullptr;
  int64_t frames_ = 0;
  std::vector<float> mix_;
  std::vector<int16_t> pcm_;
};

}  // namespace quen::engine
