// A run with the widgets' types and the backends, a Lua environment, an event system, frames of
// 1/8 s (exact in binary, so that timings add up to the frame), and scenes made from JSON trees.
#pragma once

#include <string>
#include <vector>

#include "platform/backends/backends.h"
#include "platform/core/scene_loader.h"
#include "platform/core/world.h"
#include "platform/ui/event_system.h"
#include "platform/lua/stack.h"
#include "tests/support/lua_layer_fixture.h"
#include "ui/widgets/widgets_types.h"

namespace quen::test {

inline const engine::TypeTable& WidgetTestTypes() {
  static const engine::TypeTable table{"widgets-test", {&WidgetsTypes, &engine::BackendsTypes}, {}};
  return table;
}

class WidgetTest : public LuaLayerTest {
 protected:
  static constexpr double kFrame = 0.125;
  WidgetTest() : LuaLayerTest(&WidgetTestTypes) {
    engine::World::Get().SetClock(engine::ClockMode::Virtual, kFrame);
    events_ = engine::GameObject::Create("EventSystem")->AddComponent<engine::UI::EventSystem>();
  }
  // A tree under a 1000 × 600 canvas at the origin; `children` is a JSON list of objects.
  engine::GameObject* Screen(const std::string& children) {
    auto tree = engine::ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "root": {"name": "Canvas",
      "components": [{"type": "Engine.RectTransform", "fields": {"sizeDelta": [1000, 600]}}, {"type": "Engine.Canvas"}],
      "children": )" + children + "}}",
                                          "screen.prefab");
    return engine::Instantiate(*tree);
  }
  template <class T>
  static T* On(engine::GameObject* root, const char* path) {
    return root->transform()->Find(path)->gameObject()->template GetComponent<T>();
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) engine::World::Get().RunFrame();
  }
  // Plays a gesture and runs the frames it takes.
  void Play(engine::UI::PointerGesture& g) {
    int64_t n = g.frames();
    events_->Play(g);
    Frames(static_cast<int>(n));
  }
  static int64_t Frame() { return engine::Time::frameCount(); }
  engine::UI::EventSystem* events_;
};

}  // namespace quen::test
