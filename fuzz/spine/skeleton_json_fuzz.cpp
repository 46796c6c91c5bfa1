// Reading skeleton JSON from untrusted bytes; whatever reads cleanly is then played: every
// animation through an animation state for a few frames, posed and turned into a draw list, so
// that indices the reader let through are exercised too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/spine/animation_state.h"
#include "platform/spine/draw_list.h"
#include "platform/spine/skeleton.h"
#include "platform/spine/skeleton_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quen::spine;
  std::shared_ptr<SkeletonData> skeleton_data;
  try {
    skeleton_data = SkeletonJson::Parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json", nullptr);
  } catch (const SpineError&) {
    return 0;
  }
  Skeleton skeleton(skeleton_data);
  for (const auto& skin : skeleton_data->skins) skeleton.SetSkin(skin.get());
  auto state_data = std::make_shared<AnimationStateData>(skeleton_data);
  state_data->default_mix = 0.1f;
  AnimationState state(state_data);
  DrawList list;
  for (const auto& animation : skeleton_data->animations) {
    state.AddAnimation(0, animation.get(), false, 0);
    state.SetAnimation(1, animation.get(), true);
  }
  for (int frame = 0; frame < 12; ++frame) {
    state.Update(0.07f);
    state.Apply(skeleton);
    skeleton.UpdateWorldTransform();
    list.Build(skeleton);
  }
  return 0;
}
