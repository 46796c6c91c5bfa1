#include "platform/audio/sdl/sdl_audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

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

}  // namespace quen::engine
