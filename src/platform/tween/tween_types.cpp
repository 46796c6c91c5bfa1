#include "platform/tween/tween_types.h"

#include "platform/tween/tween.h"
#include "platform/ui/ui_types.h"

namespace quen::engine::tween {

const TypeTable& TweenTypes() {
  static const TypeTable table{
      "tween",
      {&UI::UITypes},
      {&Tween::StaticType, &Sequence::StaticType, &EaseTag::StaticType, &LoopTypeTag::StaticType,
       &RotateModeTag::StaticType, &TweensTag::StaticType},
  };
  return table;
}

}  // namespace quen::engine::tween
