#include "platform/graphics/sdl/sdl_graphics.h"

#include <SDL_image.h>

#include <cstring>

#include "platform/core/application.h"

namespace quen::engine {
namespace {

struct SurfaceFree {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceFree>;

// An SDL stream that appends everything written to it to a byte vector.
struct VectorSink {
  static SDL_RWops* Open(std::vector<uint8_t>& out) {
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) return nullptr;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = &out;
    rw->size = [](SDL_RWops* ctx) -> Sint64 { return static_cast<Sint64>(Out(ctx).size()); };
    rw->seek = [](SDL_RWops* ctx, Sint64, int) -> Sint64 { return static_cast<Sint64>(Out(ctx).size()); };
    rw->read = [](SDL_RWops*, void*, size_t, size_t) -> size_t { return 0; };
    rw->write = [](SDL_RWops* ctx, const void* p, size_t size, size_t n) -> size_t {
      auto* bytes = static_cast<const uint8_t*>(p);
      Out(ctx).insert(Out(ctx).end(), bytes, bytes + size * n);
      return n;
    };
    rw->close = [](SDL_RWops* ctx) -> int {
      SDL_FreeRW(ctx);
      return 0;
    };
    return rw;
  }
  static std::vector<uint8_t>& Out(SDL_RWops* ctx) { return *static_cast<std::vector<uint8_t>*>(ctx->hidden.unknown.data1); }
};

// SDL key codes of the keys the engine names, as KeyCode values.
int KeyCodeOf(SDL_Keycode k) {
  if ((k >= SDLK_a && k <= SDLK_z) || (k >= SDLK_0 && k <= SDLK_9)) return static_cast<int>(k);
  switch (k) {
    case SDLK_ESCAPE: return static_cast<int>(KeyCode::Escape);
    case SDLK_AC_BACK: return static_cast<int>(KeyCode::Escape);
    case SDLK_RETURN: return static_cast<int>(KeyCode::Return);
    case SDLK_SPACE: return static_cast<int>(KeyCode::Space);
    case SDLK_BACKSPACE: return static_cast<int>(KeyCode::Backspace);
    case SDLK_TAB: return static_cast<int>(KeyCode::Tab);
    case SDLK_DELETE: return static_cast<int>(KeyCode::Delete);
    case SDLK_UP: return static_cast<int>(KeyCode::UpArrow);
    case SDLK_DOWN: return static_cast<int>(KeyCode::DownArrow);
    case SDLK_RIGHT: return static_cast<int>(KeyCode::RightArrow);
    case SDLK_LEFT: return static_cast<int>(KeyCode::LeftArrow);
    default: break;
  }
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<int>(KeyCode::F1) + static_cast<int>(k - SDLK_F1);
  return 0;
}

int ButtonOf(Uint8 b) { return b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : 0; }

}  // namespace

SdlGraphicsBackend::SdlGraphicsBackend(Mode mode, int width, int height, const std::string& title) : mode_(mode) {
  if (mode == Mode::Offscreen) {
    device_ = std::make_unique<SdlRenderDevice>(width, height);
    if (!device_->ok()) error_ = device_->error();
    return;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error_ = std::string("cannot open a window: ") + SDL_GetError();
    return;
  }
  video_ = true;
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, std::max(width, 1),
                             std::max(height, 1), SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!window_) {
    error_ = std::string("cannot open a window: ") + SDL_GetError();
    return;
  }
  device_ = std::make_unique<SdlRenderDevice>(window_, false);
  if (!device_->ok()) error_ = device_->error();
}

// SDL's video stays up for the process once a run opened it, as its mixer does: quitting it
// unloads the X libraries it loaded, and a later run of the same process opens it again anyway.
SdlGraphicsBackend::~SdlGraphicsBackend() {
  device_.reset();
  if (window_) SDL_DestroyWindow(window_);
}

bool SdlGraphicsBackend::DecodePicture(std::span<const uint8_t> encoded, DecodedPicture& out, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    out = {};
    return false;
  };
  // The header is checked first: a picture that declares a huge size is refused unallocated.
  auto size = ReadPictureSize(encoded, error);
  if (!size || !PictureSizeAllowed(*size, error)) return false;
  SDL_RWops* rw = SDL_RWFromConstMem(encoded.data(), static_cast<int>(encoded.size()));
  if (!rw) return fail(SDL_GetError());
  SurfacePtr decoded(IMG_Load_RW(rw, 1));
  if (!decoded) return fail(std::string("not a picture: ") + IMG_GetError());
  // RGBA32 names R, G, B, A in memory order whatever the machine's byte order.
  SurfacePtr rgba(SDL_ConvertSurfaceFormat(decoded.get(), SDL_PIXELFORMAT_RGBA32, 0));
  if (!rgba) return fail(std::string("cannot convert picture: ") + SDL_GetError());
  out.width = rgba->w;
  out.height = rgba->h;
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  const auto* src = static_cast<const uint8_t*>(rgba->pixels);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.rgba.data() + static_cast<size_t>(y) * out.width * 4, src + static_cast<size_t>(y) * rgba->pitch,
                static_cast<size_t>(out.width) * 4);
  return true;
}

std::vector<uint8_t> SdlGraphicsBackend::EncodePng(std::span<const uint8_t> pixels, int width, int height, int channels) {
  std::vector<uint8_t> out;
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) ||
      pixels.size() < static_cast<size_t>(width) * height * channels)
    return out;
  SurfacePtr surface(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(pixels.data()), width, height,
                                                        channels * 8, width * channels,
                                                        channels == 4 ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24));
  if (!surface) return out;
  SDL_RWops* sink = VectorSink::Open(out);
  if (!sink) return out;
  if (IMG_SavePNG_RW(surface.get(), sink, 1) != 0) out.clear();
  return out;
}

void SdlGraphicsBackend::SetFrameSize(int width, int height) {
  if (!device_) return;
  if (window_) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (w != width || h != height) SDL_SetWindowSize(window_, width, height);
  }
  device_->Resize(width, height);
}

void SdlGraphicsBackend::PollEvents(std::vector<InputEvent>& out) {
  if (!video_) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    InputEvent ev;
    switch (e.type) {
      case SDL_QUIT:
        ev.kind = InputEvent::Quit;
        break;
      case SDL_MOUSEMOTION:
        ev.kind = InputEvent::MouseMove;
        ev.position = {static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)};
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        ev.kind = e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::MouseDown : InputEvent::MouseUp;
        ev.position = {static_cast<float>(e.button.x), static_cast<float>(e.button.y)};
        ev.button = ButtonOf(e.button.button);
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (e.key.repeat) continue;
        ev.kind = e.type == SDL_KEYDOWN ? InputEvent::KeyDown : InputEvent::KeyUp;
        ev.key = KeyCodeOf(e.key.keysym.sym);
        if (ev.key == 0) continue;
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            ev.kind = InputEvent::Resized;
            ev.width = e.window.data1;
            ev.height = e.window.data2;
            device_->Resize(ev.width, ev.height);
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: ev.kind = InputEvent::FocusGained; break;
          case SDL_WINDOWEVENT_FOCUS_LOST: ev.kind = InputEvent::FocusLost; break;
          case SDL_WINDOWEVENT_CLOSE: ev.kind = InputEvent::Quit; break;
          default: continue;
        }
        break;
      default:
        continue;
    }
    out.push_back(ev);
  }
}

}  // namespace quen::engine
