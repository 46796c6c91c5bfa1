// The graphics library's types: textures, sprites and atlases, fonts.
#pragma once

#include "platform/core/type_table.h"

namespace quen::engine {

const TypeTable& GraphicsTypes();

}  // namespace quen::engine
