// The audio library's types.
#pragma once

#include "platform/core/type_table.h"

namespace quen::engine {

const TypeTable& AudioTypes();

}  // namespace quen::engine
