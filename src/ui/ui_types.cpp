#include "ui/ui_types.h"

#include "assets/assets_types.h"
#include "lua/lua_layer_types.h"
#include "ui/lua_ui_controller.h"
#include "ui/ui_load_state.h"
#include "ui/ui_module.h"

namespace quen::Vornic::UI {

const engine::TypeTable& WindowTypes() {
  static const engine::TypeTable table{
      "ui",
      {&AssetsTypes, &Vornkit::LuaLayerTypes},
      {&UIController::StaticType, &UIWindowAsset::StaticType, &UILoadState::StaticType, &UIModule::StaticType,
       &VnUIModule::StaticType, &Vornkit::LuaUIController::StaticType},
      &Vornkit::StartLuaWindows,
  };
  return table;
}

}  // namespace quen::Vornic::UI
