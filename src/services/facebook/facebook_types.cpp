#include "services/facebook/facebook_types.h"

#include "lua/lua_layer_types.h"
#include "services/facebook/facebook_manager.h"

namespace quen {

const engine::TypeTable& FacebookServiceTypes() {
  static const engine::TypeTable table{
      "services-facebook", {&Vornkit::LuaLayerTypes}, {&FacebookManager_quen::StaticType}};
  return table;
}

}  // namespace quen
