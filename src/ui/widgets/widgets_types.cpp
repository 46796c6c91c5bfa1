#include "ui/widgets/widgets_types.h"

#include "lua/lua_layer_types.h"
#include "platform/tween/tween_types.h"
#include "platform/ui/ui_types.h"
#include "ui/widgets/bezier_utils.h"
#include "ui/widgets/button_sp.h"
#include "ui/widgets/font_manager.h"
#include "ui/widgets/frame_animation.h"
#include "ui/widgets/page_view.h"
#include "ui/widgets/serialize_material.h"
#include "ui/widgets/spinners.h"
#include "ui/widgets/touch_widgets.h"

namespace quen {

const engine::TypeTable& WidgetsTypes() {
  static const engine::TypeTable table{
      "ui-widgets",
      {&Vornkit::LuaLayerTypes, &engine::tween::TweenTypes, &engine::UI::UITypes},
      {&FontManager::StaticType, &Vornic::VnSerializeMaterial::StaticType, &Vornic::VnSerializeMaterialProperty::StaticType,
       &Vornic::ShaderTypeTag::StaticType, &PageView_quen::StaticType, &ButtonSP::StaticType, &TouchEvent::StaticType,
       &ImageDrager_quen::StaticType, &PostClickEvent_quen::StaticType, &FrameAnimation_quen::StaticType,
       &Rotate::StaticType, &RotatingEffect_quen::StaticType, &BezierUtils_quen::StaticType},
  };
  return table;
}

}  // namespace quen
