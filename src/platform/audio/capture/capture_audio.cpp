#include "platform/audio/capture/capture_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace quen::engine {
namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

CaptureAudioBackend::CaptureAudioBackend(std::string path) : path_(std::move(path)) {
  std::error_code ec;
  std::filesystem::path target(path_);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  file_ = std::fopen(path_.c_str(), "wb");
  if (!file_) {
    error_ = fmt::format("cannot write the audio capture {}: {}", path_, std::strerror(errno));
    return;
  }
  WriteHeader();
}

CaptureAudioBackend::~CaptureAudioBackend() {
  if (file_) std::fclose(file_);
}

void CaptureAudioBackend::WriteHeader() {
  // RIFF sizes are 32-bit: a capture stops growing its header's sizes past 4 GiB (hours of sound).
  const uint32_t channels = static_cast<uint32_t>(voices_.channels());
  const uint64_t data_bytes = static_cast<uint64_t>(frames_) * channels * 2;
  const auto data32 = static_cast<uint32_t>(std::min<uint64_t>(data_bytes, 0xFFFFFFFFu - 36));
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + data32);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);  // PCM
  Put16(h + 22, static_cast<uint16_t>(channels));
  Put32(h + 24, static_cast<uint32_t>(voices_.rate()));
  Put32(h + 28, static_cast<uint32_t>(voices_.rate()) * channels * 2);
  Put16(h + 32, static_cast<uint16_t>(channels * 2));
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data32);
  std::fseek(file_, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, file_);
  std::fseek(file_, 0, SEEK_END);
}

void CaptureAudioBackend::MixInto(int64_t frames, std::vector<int16_t>& out) {
  const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(voices_.channels());
  mix_.assign(n, 0.f);
  voices_.Step(frames, mix_.data());
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::lround(std::clamp(mix_[i] * 32768.f, -32768.f, 32767.f)));
}

void CaptureAudioBackend::Advance(double seconds) {
  int64_t frames = voices_.FramesFor(seconds);
  if (frames <= 0) return;
  MixInto(frames, pcm_);
  if (!file_) return;
  std::fwrite(pcm_.data(), sizeof(int16_t), pcm_.size(), file_);
  frames_ += frames;
  WriteHeader();
  std::fflush(file_);
}

}  // namespace quen::engine
