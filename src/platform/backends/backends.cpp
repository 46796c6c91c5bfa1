#include "platform/backends/backends.h"

#include <memory>

#include "platform/audio/audio_types.h"
#include "platform/audio/null/null_audio.h"
#include "platform/audio/sdl/sdl_audio.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/graphics/graphics_types.h"
#include "platform/graphics/null/null_graphics.h"
#include "platform/graphics/sdl/sdl_graphics.h"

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

std::shared_ptr<GraphicsBackend> ChooseGraphics() {
  auto& config = framework::Config::Global();
  std::string name = config.GetString("Engine", "Video", "offscreen");
  if (config.Has("Engine", "Width") || config.Has("Engine", "Height"))
    Screen::SetSize(config.GetInt("Engine", "Width", Screen::width()), config.GetInt("Engine", "Height", Screen::height()));
  if (name == "null") return std::make_shared<NullGraphicsBackend>();
  if (name != "window" && name != "offscreen")
    log::Errorf("[Engine] Video = {}: not a video backend (window, offscreen or null); the run uses offscreen", name);
  if (name == "window") {
    auto window = std::make_shared<SdlGraphicsBackend>(SdlGraphicsBackend::Mode::Window, Screen::width(), Screen::height(),
                                                       Application::identifier());
    if (window->ok()) return window;
    log::Errorf("[Engine] Video = window: {}; the run draws offscreen", window->error());
  }
  auto offscreen = std::make_shared<SdlGraphicsBackend>(SdlGraphicsBackend::Mode::Offscreen, Screen::width(),
                                                        Screen::height(), "");
  if (offscreen->ok()) return offscreen;
  log::Errorf("[Engine] Video = offscreen: {}; the run draws nothing (the null backend)", offscreen->error());
  return std::make_shared<NullGraphicsBackend>();
}

}  // namespace

void StartBackends() {
  AudioBackend::Install(ChooseAudio());
  GraphicsBackend::Install(ChooseGraphics());
}

const TypeTable& BackendsTypes() {
  static const TypeTable table{"backends", {&GraphicsTypes, &AudioTypes}, {}, &StartBackends};
  return table;
}

}  // namespace quen::engine
