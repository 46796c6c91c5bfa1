// The web-request library's types.
#pragma once

#include "platform/core/type_table.h"

namespace quen::engine {

const TypeTable& WebTypes();

}  // namespace quen::engine
