// The Lua layer's types: the Lua module, the asset map, outlets and the Lua-driven components.
#pragma once

#include "platform/core/type_table.h"

namespace quen::Vornkit {

const engine::TypeTable& LuaLayerTypes();

}  // namespace quen::Vornkit
