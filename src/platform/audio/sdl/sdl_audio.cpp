#include "platform/audio/sdl/sdl_audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quen::engine {

bool OpenSdlMixer(const std::string& driver, std::string* error) {
  int frequency = 0, channels = 0;
  Uint16 format = 0;
  if (Mix_QuerySpec(&frequency, &format, &channels) != 0) return true;
  // A named driver is asked for by hint; none leaves the choice of a device to SDL.
  if (!driver.empty()) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver.c_str());
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    if (error) *error = std::string("cannot open audio: ") + SDL_GetError();
    return false;
  }
  if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, AUDIO_S16SYS, 2, 1024) == 0) return true;
  if (error) *error = std::string("cannot open audio: ") + Mix_GetError();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return false;
}

std::shared_ptr<AudioClip> DecodeWithSdlMixer(std::span<const uint8_t> encoded, std::string* error) {
  auto fail = [&](std::string why) -> std::shared_ptr<AudioClip> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  int frequency = 0, channels = 0;
  Uint16 format = 0;
  if (Mix_QuerySpec(&frequency, &format, &channels) == 0) return fail("the audio mixer is not open");
  SDL_RWops* rw = SDL_RWFromConstMem(encoded.data(), static_cast<int>(encoded.size()));
  if (!rw) return fail(SDL_GetError());
  Mix_Chunk* chunk = Mix_LoadWAV_RW(rw, 1);
  if (!chunk) return fail(std::string("not a sound: ") + Mix_GetError());
  std::vector<uint8_t> raw(chunk->abuf, chunk->abuf + chunk->alen);
  Mix_FreeChunk(chunk);
  if (raw.empty() || channels <= 0) return fail("not a sound: no samples decoded");
  // Someone else may have opened the mixer in another sample format: bring it to 16 bits.
  if (format != AUDIO_S16SYS) {
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, format, static_cast<Uint8>(channels), frequency, AUDIO_S16SYS,
                          static_cast<Uint8>(channels), frequency) < 0)
      return fail(std::string("cannot convert sound: ") + SDL_GetError());
    cvt.len = static_cast<int>(raw.size());
    raw.resize(raw.size() * static_cast<size_t>(cvt.len_mult));
    cvt.buf = raw.data();
    if (SDL_ConvertAudio(&cvt) != 0) return fail(std::string("cannot convert sound: ") + SDL_GetError());
    raw.resize(static_cast<size_t>(cvt.len_cvt));
  }
  std::vector<int16_t> samples(raw.size() / sizeof(int16_t));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(int16_t));
  return AudioClip::FromSamples(channels, frequency, std::move(samples));
}

int SdlMixerRate() {
  int frequency = 0, channels = 0;
  Uint16 format = 0;
  return Mix_QuerySpec(&frequency, &format, &channels) != 0 ? frequency : MIX_DEFAULT_FREQUENCY;
}

int SdlMixerChannels() {
  int frequency = 0, channels = 0;
  Uint16 format = 0;
  return Mix_QuerySpec(&frequency, &format, &channels) != 0 ? channels : MIX_DEFAULT_CHANNELS;
}

// ---------------------------------------------------------------- the device's voices

namespace {

constexpr int kMaxChannels = 256;

int MixVolume(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.f, 1.f) * MIX_MAX_VOLUME)); }

// The clip at another playback rate, by linear interpolation (once, when the voice starts).
std::vector<int16_t> Resample(const AudioClip& clip, float pitch) {
  const int ch = clip.channels();
  const auto in = clip.samples();
  const auto out_frames = static_cast<int64_t>(static_cast<double>(in) / pitch);
  std::vector<int16_t> out(static_cast<size_t>(std::max<int64_t>(out_frames, 0)) * static_cast<size_t>(ch));
  const int16_t* d = clip.data().data();
  for (int64_t i = 0; i < out_frames; ++i) {
    double pos = static_cast<double>(i) * pitch;
    auto f = static_cast<int64_t>(pos);
    int64_t g = std::min(f + 1, in - 1);
    auto t = static_cast<float>(pos - static_cast<double>(f));
    for (int c = 0; c < ch; ++c)
      out[static_cast<size_t>(i * ch + c)] =
          static_cast<int16_t>(std::lround(d[f * ch + c] * (1 - t) + d[g * ch + c] * t));
  }
  return out;
}

}  // namespace

SdlAudioBackend::~SdlAudioBackend() {
  for (Voice& v : voices_) Release(v);
}

SdlAudioBackend::Voice* SdlAudioBackend::Find(VoiceId id) {
  for (Voice& v : voices_)
    if (v.id == id) return &v;
  return nullptr;
}

const SdlAudioBackend::Voice* SdlAudioBackend::Find(VoiceId id) const {
  for (const Voice& v : voices_)
    if (v.id == id) return &v;
  return nullptr;
}

void SdlAudioBackend::Release(Voice& v) {
  // Halting takes the mixer's lock: once it returns, the mixing thread no longer reads the chunk.
  if (v.channel >= 0) Mix_HaltChannel(v.channel);
  if (v.chunk) Mix_FreeChunk(v.chunk);
  v.chunk = nullptr;
  v.channel = -1;
}

void SdlAudioBackend::Reap() {
  for (Voice& v : voices_)
    if (!Mix_Playing(v.channel)) Release(v);
  std::erase_if(voices_, [](const Voice& v) { return v.channel < 0; });
}

VoiceId SdlAudioBackend::Play(std::shared_ptr<const AudioClip> clip, const VoiceSettings& settings) {
  if (!clip || clip->data().empty() || clip->frequency() <= 0) return 0;
  Reap();
  if (settings.pitch <= 0) return 0;  // a rate of 0 never moves: nothing to hear
  // Channels are ours to hand out: a free one is one no voice of ours holds.
  int channels = Mix_AllocateChannels(-1);
  int channel = -1;
  for (int c = 0; c < channels && channel < 0; ++c)
    if (std::none_of(voices_.begin(), voices_.end(), [&](const Voice& v) { return v.channel == c; })) channel = c;
  if (channel < 0) {
    if (channels >= kMaxChannels) return 0;
    channel = channels;
    Mix_AllocateChannels(std::min(std::max(channels * 2, 16), kMaxChannels));
  }
  Voice v;
  v.id = next_id_++;
  v.clip = std::move(clip);
  v.loop = settings.loop;
  const std::vector<int16_t>* samples = &v.clip->data();
  if (std::abs(settings.pitch - 1) > 1e-4f) {
    v.resampled = Resample(*v.clip, std::min(settings.pitch, kMaxPitch));
    samples = &v.resampled;
  }
  if (samples->empty()) return 0;
  v.chunk = Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(const_cast<int16_t*>(samples->data())),
                              static_cast<Uint32>(samples->size() * sizeof(int16_t)));
  if (!v.chunk) return 0;
  v.seconds = static_cast<double>(samples->size()) / v.clip->channels() / v.clip->frequency();
  Mix_Volume(channel, MixVolume(settings.volume));
  if (Mix_PlayChannel(channel, v.chunk, settings.loop ? -1 : 0) < 0) {
    Mix_FreeChunk(v.chunk);
    return 0;
  }
  v.channel = channel;
  v.started_ms = SDL_GetTicks64();
  voices_.push_back(std::move(v));
  return voices_.back().id;
}

void SdlAudioBackend::Stop(VoiceId voice) {
  if (Voice* v = Find(voice)) {
    Release(*v);
    std::erase_if(voices_, [](const Voice& x) { return x.channel < 0; });
  }
}

void SdlAudioBackend::SetPaused(VoiceId voice, bool paused) {
  Voice* v = Find(voice);
  if (!v || v->paused == paused) return;
  v->paused = paused;
  if (paused) {
    Mix_Pause(v->channel);
    v->paused_ms = SDL_GetTicks64();
  } else {
    Mix_Resume(v->channel);
    v->paused_total_ms += SDL_GetTicks64() - v->paused_ms;
  }
}

void SdlAudioBackend::SetVolume(VoiceId voice, float volume) {
  if (Voice* v = Find(voice)) Mix_Volume(v->channel, MixVolume(volume));
}

bool SdlAudioBackend::IsSounding(VoiceId voice) const {
  const Voice* v = Find(voice);
  return v && Mix_Playing(v->channel);
}

double SdlAudioBackend::Position(VoiceId voice) const {
  const Voice* v = Find(voice);
  if (!v || !Mix_Playing(v->channel)) return 0;
  uint64_t now = v->paused ? v->paused_ms : SDL_GetTicks64();
  double played = static_cast<double>(now - v->started_ms - v->paused_total_ms) / 1000.0;
  // The device's clock, on the clip's own time line.
  double pitch = v->resampled.empty() ? 1.0 : static_cast<double>(v->clip->samples()) * v->clip->channels() /
                                                    static_cast<double>(v->resampled.size());
  double at = v->loop && v->seconds > 0 ? std::fmod(played, v->seconds) : std::min(played, v->seconds);
  return at * pitch;
}

}  // namespace quen::engine
