// What scripts and scenes see of outlets.
#include "lua/ui_lua_outlet.h"
#include "platform/lua/class_builder.h"

namespace quen {
namespace Vornic::UI {

QUEN_DEFINE_TYPE(UILuaOutlet, "Vornkit.UILuaOutlet", engine::Behaviour) {
  type.Field<&UILuaOutlet::FillByObjectName>("FillByObjectName");
  type.SceneField<&UILuaOutlet::OutletInfos>("OutletInfos");
  type.ReadOnlyField<&UILuaOutlet::OutletInfos>("OutletInfos");
}

QUEN_DEFINE_TYPE(UILuaOutletCollection, "Vornkit.UILuaOutletCollection", engine::Behaviour) {
  type.Field<&UILuaOutletCollection::UILuaOutlets>("UILuaOutlets");
}

}  // namespace Vornic::UI
}  // namespace quen
