// Real sound files for tests: 16-bit PCM WAV written here, MP3 encoded with LAME and OGG Vorbis
// with libvorbisenc from the same samples, and a WAV reader for what the capture backend wrote.
// Suites that make MP3 or OGG link quen_test_sound (it brings the encoders).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace quen::test {

// Interleaved 16-bit samples with their layout.
struct Pcm {
  int rate = 44100, channels = 2;
  std::vector<int16_t> samples;
  int64_t frames() const { return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

// A constant level on every channel: mixing it is plain arithmetic, so captures can be checked
// sample by sample.
inline Pcm Level(double seconds, int16_t level, int rate = 44100, int channels = 2) {
  Pcm p{rate, channels, {}};
  p.samples.assign(static_cast<size_t>(std::llround(seconds * rate)) * static_cast<size_t>(channels), level);
  return p;
}

inline Pcm Tone(double seconds, double hz, double amplitude = 0.5, int rate = 44100, int channels = 2) {
  Pcm p{rate, channels, {}};
  auto frames = static_cast<size_t>(std::llround(seconds * rate));
  p.samples.resize(frames * static_cast<size_t>(channels));
  for (size_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(std::lround(std::sin(2 * 3.14159265358979 * hz * static_cast<double>(i) / rate) * amplitude * 32767));
    for (int c = 0; c < channels; ++c) p.samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
  }
  return p;
}

inline std::string WavBytes(const Pcm& p) {
  std::string w = "RIFF";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w += static_cast<char>(v >> (8 * i)); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w += static_cast<char>(v >> (8 * i)); };
  const auto bytes = static_cast<uint32_t>(p.samples.size() * 2);
  u32(36 + bytes);
  w += "WAVEfmt ";
  u32(16), u16(1), u16(static_cast<uint16_t>(p.channels)), u32(static_cast<uint32_t>(p.rate));
  u32(static_cast<uint32_t>(p.rate * p.channels * 2)), u16(static_cast<uint16_t>(p.channels * 2)), u16(16);
  w += "data";
  u32(bytes);
  for (int16_t s : p.samples) u16(static_cast<uint16_t>(s));
  return w;
}

// Reads a 16-bit PCM WAV file (the chunks before "data" may be any); throws on anything else.
inline Pcm ReadWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + i))) << (8 * i);
    return v;
  };
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(u32(at) & 0xFFFF); };
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) throw std::runtime_error(path + ": not a WAV file");
  Pcm p;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    std::string id = b.substr(at, 4);
    uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      if (u16(at + 8) != 1 || u16(at + 22) != 16) throw std::runtime_error(path + ": not 16-bit PCM");
      p.channels = u16(at + 10);
      p.rate = static_cast<int>(u32(at + 12));
    } else if (id == "data") {
      size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
      p.samples.resize(n);
      std::memcpy(p.samples.data(), b.data() + at + 8, n * 2);
      return p;
    }
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error(path + ": no data chunk");
}

// Encoded with the real encoders (tests/support/sound_encoders.cpp).
std::string Mp3Bytes(const Pcm& p, int kbps = 128);
std::string OggBytes(const Pcm& p, float quality = 0.4f);

}  // namespace quen::test
