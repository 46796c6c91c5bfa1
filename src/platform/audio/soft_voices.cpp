#include "platform/audio/soft_voices.h"

#include <algorithm>
#include <cmath>

namespace quen::engine {

VoiceId SoftVoices::Play(std::shared_ptr<const AudioClip> clip, const VoiceSettings& settings) {
  if (!clip || clip->samples() <= 0 || clip->channels() <= 0 || clip->frequency() <= 0) return 0;
  Voice v;
  v.id = next_id_++;
  v.clip = std::move(clip);
  v.settings = settings;
  v.settings.pitch = std::clamp(settings.pitch, 0.f, kMaxPitch);
  voices_.push_back(std::move(v));
  return voices_.back().id;
}

SoftVoices::Voice* SoftVoices::Find(VoiceId id) {
  for (Voice& v : voices_)
    if (v.id == id) return &v;
  return nullptr;
}

const SoftVoices::Voice* SoftVoices::Find(VoiceId id) const {
  for (const Voice& v : voices_)
    if (v.id == id) return &v;
  return nullptr;
}

void SoftVoices::Stop(VoiceId voice) {
  std::erase_if(voices_, [&](const Voice& v) { return v.id == voice; });
}

void SoftVoices::SetPaused(VoiceId voice, bool paused) {
  if (Voice* v = Find(voice)) v->paused = paused;
}

void SoftVoices::SetVolume(VoiceId voice, float volume) {
  if (Voice* v = Find(voice)) v->settings.volume = volume;
}

void SoftVoices::SetPitch(VoiceId voice, float pitch) {
  if (Voice* v = Find(voice)) v->settings.pitch = std::clamp(pitch, 0.f, kMaxPitch);
}

void SoftVoices::SetLoop(VoiceId voice, bool loop) {
  if (Voice* v = Find(voice)) v->settings.loop = loop;
}

bool SoftVoices::IsSounding(VoiceId voice) const { return Find(voice) != nullptr; }

double SoftVoices::Position(VoiceId voice) const {
  const Voice* v = Find(voice);
  return v ? v->position / v->clip->frequency() : 0;
}

int64_t SoftVoices::FramesFor(double seconds) {
  if (!(seconds > 0)) return 0;
  double total = carried_ + seconds * rate_;
  // A tiny epsilon keeps 1/60 s at 44100 Hz (735.0000000001 or 734.9999999) at exactly 735.
  auto frames = static_cast<int64_t>(std::floor(total + 1e-6));
  carried_ = std::max(0.0, total - static_cast<double>(frames));
  return frames;
}

void SoftVoices::Step(int64_t frames, float* out) {
  if (frames <= 0) return;
  std::erase_if(voices_, [&](Voice& v) { return !v.paused && !MixVoice(v, frames, out); });
}

bool SoftVoices::MixVoice(Voice& v, int64_t frames, float* out) const {
  const AudioClip& clip = *v.clip;
  const int64_t length = clip.samples();
  const int in_channels = clip.channels();
  const double step = static_cast<double>(v.settings.pitch) * clip.frequency() / rate_;
  const bool loop = v.settings.loop;
  if (!out || v.settings.volume <= 0) {
    // Counting only (the null backend, or a silent voice): the same arithmetic as mixing.
    double end = v.position + step * static_cast<double>(frames);
    if (!loop && end >= static_cast<double>(length)) return false;
    v.position = loop ? std::fmod(end, static_cast<double>(length)) : end;
    return true;
  }
  const int16_t* data = clip.data().data();
  const float gain = v.settings.volume / 32768.f;
  auto sample = [&](int64_t frame, int c) -> float {
    return static_cast<float>(data[frame * in_channels + (in_channels == 1 ? 0 : std::min(c, in_channels - 1))]);
  };
  double pos = v.position;
  int64_t i = 0;
  while (i < frames) {
    if (pos >= static_cast<double>(length)) {
      if (!loop) return false;
      pos = std::fmod(pos, static_cast<double>(length));
    }
    auto f = static_cast<int64_t>(pos);
    if (step == 1.0 && pos == static_cast<double>(f) && in_channels == channels_) {
      // Whole frames at the output's own rate, up to the clip's end: what nearly every clip does.
      const int64_t n = std::min(frames - i, length - f);
      const int16_t* s = data + f * in_channels;
      float* o = out + i * channels_;
      for (int64_t k = 0; k < n * channels_; ++k) o[k] += static_cast<float>(s[k]) * gain;
      i += n;
      pos += static_cast<double>(n);
      continue;
    }
    // Between two frames, or another layout: linear interpolation (the next frame wraps for a loop).
    int64_t g = f + 1 < length ? f + 1 : (loop ? 0 : f);
    auto t = static_cast<float>(pos - static_cast<double>(f));
    float* o = out + i * channels_;
    for (int c = 0; c < channels_; ++c) o[c] += (sample(f, c) * (1 - t) + sample(g, c) * t) * gain;
    ++i;
    pos += step;
  }
  if (!loop && pos >= static_cast<double>(length)) return false;
  v.position = loop ? std::fmod(pos, static_cast<double>(length)) : pos;
  return true;
}

}  // namespace quen::engine
