#include "platform/backends/backends.h"

#include <memory>

#include "platform/audio/audio_types.h"
#include "platform/audio/null/null_audio.h"
#include "platform/audio/sdl/sdl_audio.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/graphics/graphics_types.h"

namespace quen::engine {
namespace {

std::shared_ptr<AudioBackend> ChooseAudio() {
  std::string name = framework::Config::Global().GetString("Engine", "Audio", "null");
  if (name == "sdl") {
    auto sdl = std::make_shared<SdlAudioBackend>();
    std::string error;
    if (sdl->Open(&error)) return sdl;
    log::Warningf("[Engine] Audio = sdl: {}; the run has no sound (the null backend)", error);
  } else if (name != "null") {
    log::Errorf("[Engine] Audio = {}: not an audio backend (sdl or null); the run uses null", name);
  }
  return std::make_shared<NullAudioBackend>();
}

}  // namespace

void StartBackends() { AudioBackend::Install(ChooseAudio()); }

const TypeTable& BackendsTypes() {
  static const TypeTable table{"backends", {&GraphicsTypes, &AudioTypes}, {}, &StartBackends};
  return table;
}

}  // namespace quen::engine
