#include "lua/lua_layer_types.h"

#include "lua/asset_mapper.h"
#include "lua/load_lua_files.h"
#include "lua/lua_behaviour.h"
#include "lua/lua_module.h"
#include "lua/script_export_list.h"
#include "lua/ui_lua_outlet.h"
#include "platform/framework/framework_types.h"
#include "platform/lua/lua_types.h"

namespace quen::Vornkit {

const engine::TypeTable& LuaLayerTypes() {
  static const engine::TypeTable table{
      "lua-layer",
      {&lua::LuaTypes, &Vornic::FrameworkTypes},
      {&LuaModule::StaticType, &AssetMapper::StaticType, &LoadLuaFiles_quen::StaticType,
       &Vornic::UI::UILuaOutlet::StaticType, &Vornic::UI::UILuaOutletCollection::StaticType,
       &LuaScriptedBehaviour::StaticType, &LuaBehaviour::StaticType, &LuaUIViewBehaviour::StaticType,
       &CocosStateBehaviour::StaticType, &LuaBehaivourExtensions::StaticType},
      // From here up, scripts may supply functions only for the listed callback types.
      &ScriptExportList_quen::RestrictCallbacks,
  };
  return table;
}

}  // namespace quen::Vornkit
