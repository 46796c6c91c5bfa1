// A run with the tween layer's types, a fixed frame of 0.1 s, and a UI object to move.
#pragma once

#include "platform/core/world.h"
#include "platform/tween/tween.h"
#include "platform/tween/tween_types.h"
#include "platform/ui/ui_components.h"
#include "tests/support/run_fixture.h"

namespace quen::test {

class TweenTest : public RunFixture {
 protected:
  explicit TweenTest(const engine::TypeTable& (*types)() = &engine::tween::TweenTypes) : RunFixture(types) {
    engine::World::Get().SetClock(engine::ClockMode::Virtual, 0.1);
    go_ = engine::GameObject::Create("Coin");
    rect_ = go_->AddComponent<engine::RectTransform>();
    image_ = go_->AddComponent<engine::UI::Image>();
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) engine::World::Get().RunFrame();
  }
  engine::Vector3 position() const { return rect_->localPosition; }
  engine::GameObject* go_;
  engine::RectTransform* rect_;
  engine::UI::Image* image_;
};

}  // namespace quen::test
