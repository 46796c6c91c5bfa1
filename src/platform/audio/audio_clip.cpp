#include "platform/audio/audio_clip.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdlib>
#include <cstring>

namespace quen::engine {

bool EnsureAudioMixer(std::string* error) {
  int frequency = 0, channels = 0;
  Uint16 format = 0;
  if (Mix_QuerySpec(&frequency, &format, &channels) != 0) return true;
  auto open = [] {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    if (Mix_OpenAudio(MIX_DEFAULT_FREQUENCY, AUDIO_S16SYS, 2, 1024) == 0) return true;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  };
  // Headless (no display, no driver chosen): go straight to the silent driver rather than probe
  // sound servers that are not there.
  const bool chosen = std::getenv("SDL_AUDIODRIVER") != nullptr;
  const bool headless = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
  if (!chosen && headless) SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
  if (open()) return true;
  // No usable device: a driver chosen by the user is their business, otherwise go silent.
  if (!chosen) {
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    if (open()) return true;
  }
  if (error) *error = std::string("cannot open audio: ") + Mix_GetError();
  return false;
}

std::shared_ptr<AudioClip> AudioClip::Decode(std::span<const uint8_t> encoded, AudioType type, std::string* error) {
  auto fail = [&](std::string why) -> std::shared_ptr<AudioClip> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (encoded.empty()) return fail("empty sound data");
  if (!EnsureAudioMixer(error)) return nullptr;
  SDL_RWops* rw = SDL_RWFromConstMem(encoded.data(), static_cast<int>(encoded.size()));
  if (!rw) return fail(SDL_GetError());
  Mix_Chunk* chunk = Mix_LoadWAV_RW(rw, 1);
  if (!chunk) return fail(std::string("not a sound: ") + Mix_GetError());
  int frequency = 0, channels = 0;
  Uint16 format = 0;
  Mix_QuerySpec(&frequency, &format, &channels);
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
  auto clip = std::make_shared<AudioClip>();
  clip->channels_ = channels;
  clip->frequency_ = frequency;
  clip->data_.resize(raw.size() / sizeof(int16_t));
  std::memcpy(clip->data_.data(), raw.data(), clip->data_.size() * sizeof(int16_t));
  clip->frames_ = static_cast<int64_t>(clip->data_.size()) / channels;
  (void)type;  // the mixer recognises the format from the data itself
  return clip;
}

}  // namespace quen::engine
