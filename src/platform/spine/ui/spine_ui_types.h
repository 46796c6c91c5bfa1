// The skeleton UI library's types.
#pragma once

#include "platform/core/type_table.h"

namespace quen::spine {

const engine::TypeTable& SpineUITypes();

}  // namespace quen::spine
