#include "platform/audio/audio_source.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/log.h"
#include "platform/core/resources.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"

namespace quen::engine {
namespace {

AudioBackend* Backend() { return AudioBackend::Find(); }

// The run's frame hook that moves the software voices on.
struct AudioClock {
  FrameStartHook hook;
};

void EnsureClock() {
  Runtime::Current().Service<AudioClock>().hook.Ensure([] {
    if (AudioBackend* b = Backend()) b->Advance(Time::unscaledDeltaTime());
  });
}

}  // namespace

void AudioSource::Awake() {
  volume_ = std::clamp(volume_, 0.f, 1.f);
  pitch_ = std::clamp(pitch_, 0.f, kMaxPitch);
  if (playOnAwake && clip_ && isActiveAndEnabled()) Play();
}

template <class F>
void AudioSource::EachVoice(F&& f) {
  AudioBackend* b = Backend();
  if (!b) return;
  if (voice_) f(*b, voice_, 1.f);
  for (const OneShot& o : one_shots_) f(*b, o.voice, o.scale);
}

void AudioSource::Prune() const {
  AudioBackend* b = Backend();
  if (!b) {
    voice_ = 0;
    one_shots_.clear();
    return;
  }
  if (voice_ && !b->IsSounding(voice_)) voice_ = 0;
  std::erase_if(one_shots_, [&](const OneShot& o) { return !b->IsSounding(o.voice); });
  if (!voice_ && one_shots_.empty()) paused_ = false;
}

void AudioSource::set_clip(std::shared_ptr<AudioClip> clip) {
  if (clip == clip_) return;
  if (AudioBackend* b = Backend(); b && voice_) b->Stop(voice_);
  voice_ = 0;
  clip_ = std::move(clip);
}

void AudioSource::set_volume(float volume) {
  volume_ = std::clamp(volume, 0.f, 1.f);
  EachVoice([&](AudioBackend& b, VoiceId v, float scale) { b.SetVolume(v, Gain(scale)); });
}

void AudioSource::set_mute(bool mute) {
  mute_ = mute;
  EachVoice([&](AudioBackend& b, VoiceId v, float scale) { b.SetVolume(v, Gain(scale)); });
}

void AudioSource::set_pitch(float pitch) {
  pitch_ = std::clamp(pitch, 0.f, kMaxPitch);
  EachVoice([&](AudioBackend& b, VoiceId v, float) { b.SetPitch(v, pitch_); });
}

void AudioSource::set_loop(bool loop) {
  loop_ = loop;
  if (AudioBackend* b = Backend(); b && voice_) b->SetLoop(voice_, loop);
}

void AudioSource::Play() {
  AudioBackend* b = Backend();
  if (!b) return;
  EnsureClock();
  if (voice_) b->Stop(voice_);
  voice_ = 0;
  // Playing again resumes the one-shots a pause held.
  if (paused_)
    for (const OneShot& o : one_shots_) b->SetPaused(o.voice, false);
  paused_ = false;
  if (clip_) voice_ = b->Play(clip_, {Gain(), pitch_, loop_});
}

void AudioSource::Pause() {
  Prune();
  if (!voice_ && one_shots_.empty()) return;
  paused_ = true;
  EachVoice([](AudioBackend& b, VoiceId v, float) { b.SetPaused(v, true); });
}

void AudioSource::UnPause() {
  if (!paused_) return;
  paused_ = false;
  EachVoice([](AudioBackend& b, VoiceId v, float) { b.SetPaused(v, false); });
}

void AudioSource::Stop() {
  EachVoice([](AudioBackend& b, VoiceId v, float) { b.Stop(v); });
  voice_ = 0;
  one_shots_.clear();
  paused_ = false;
}

void AudioSource::PlayOneShot(std::shared_ptr<AudioClip> clip, float volumeScale) {
  AudioBackend* b = Backend();
  if (!b || !clip) return;
  EnsureClock();
  Prune();
  float scale = std::max(volumeScale, 0.f);
  if (VoiceId v = b->Play(std::move(clip), {Gain(scale), pitch_, false})) {
    one_shots_.push_back({v, scale});
    if (paused_) b->SetPaused(v, true);
  }
}

bool AudioSource::isPlaying() const {
  Prune();
  return !paused_ && (voice_ || !one_shots_.empty());
}

float AudioSource::time() const {
  AudioBackend* b = Backend();
  return b && voice_ ? static_cast<float>(b->Position(voice_)) : 0.f;
}

int AudioSource::voiceCount() const {
  Prune();
  return (voice_ ? 1 : 0) + static_cast<int>(one_shots_.size());
}

void StartAudio() {
  if (!BuiltinResources::HasLoader<AudioClip>())
    BuiltinResources::RegisterLoader<AudioClip>({".wav", ".ogg", ".mp3"}, [](const std::filesystem::path& file) {
      std::ifstream in(file, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string ext = file.extension().string();
      AudioType type = ext == ".wav" ? AudioType::WAV : ext == ".ogg" ? AudioType::OGGVORBIS : AudioType::MPEG;
      std::string error;
      auto clip = AudioClip::Decode(bytes, type, &error);
      if (!clip) {
        log::Errorf("{}: {}", file.string(), error);
        return std::shared_ptr<AudioClip>();
      }
      clip->set_name(file.stem().string());
      return clip;
    });
  EnsureClock();
}

}  // namespace quen::engine
