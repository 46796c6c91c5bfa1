#include "platform/spine/ui/spine_ui_types.h"

#include "platform/spine/ui/skeleton_graphic.h"
#include "platform/spine/ui/spine_assets.h"
#include "platform/ui/ui_types.h"

namespace quen::spine {

const engine::TypeTable& SpineUITypes() {
  static const engine::TypeTable table{
      "spine-ui",
      {&engine::UI::UITypes},
      {&SpineAtlasAsset::StaticType, &SkeletonDataAsset::StaticType, &ScriptTrackEntry::StaticType,
       &ScriptSpineEvent::StaticType, &ScriptAnimationState::StaticType, &ScriptBone::StaticType,
       &ScriptSkeleton::StaticType, &SkeletonGraphic::StaticType},
  };
  return table;
}

}  // namespace quen::spine
