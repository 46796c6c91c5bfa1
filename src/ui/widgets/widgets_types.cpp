#include "ui/widgets/widgets_types.h"

#include "lua/lua_layer_types.h"
#include "platform/tween/tween_types.h"
#include "platform/ui/ui_types.h"
#include "ui/widgets/font_manager.h"
#include "ui/widgets/serialize_material.h"

namespace quen {

const engine::TypeTable& WidgetsTypes() {
  static const engine::TypeTable table{
      "ui-widgets",
      {&Vornkit::LuaLayerTypes, &engine::tween::TweenTypes, &engine::UI::UITypes},
      {&FontManager::StaticType, &Vornic::VnSerializeMaterial::StaticType, &Vornic::VnSerializeMaterialProperty::StaticType,
       &Vornic::ShaderTypeTag::StaticType},
  };
  return table;
}

}  // namespace quen
