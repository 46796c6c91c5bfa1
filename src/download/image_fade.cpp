#include "download/image_fade.h"

#include <algorithm>

#include "platform/core/world.h"

namespace quen {
namespace {

engine::Task Fade(std::weak_ptr<engine::Reflected> target, float from, float seconds) {
  for (float elapsed = 0; elapsed < seconds;) {
    co_await engine::NextFrame{};
    auto held = target.lock();
    if (!held || held->IsDestroyed()) co_return;
    elapsed += static_cast<float>(engine::Time::deltaTime());
    auto* g = static_cast<engine::UI::Graphic*>(held.get());
    g->color.a = from + (1 - from) * std::clamp(elapsed / seconds, 0.f, 1.f);
  }
}

}  // namespace

void FadeInImage(engine::Behaviour& host, engine::UI::Graphic& graphic, float seconds) {
  if (seconds <= 0) {
    graphic.color.a = 1;
    return;
  }
  host.StartTask(Fade(graphic.weak_from_this(), graphic.color.a, seconds));
}

}  // namespace quen
