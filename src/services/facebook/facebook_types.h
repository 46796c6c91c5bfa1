// The Facebook service's types.
#pragma once

#include "platform/core/type_table.h"

namespace quen {

const engine::TypeTable& FacebookServiceTypes();

}  // namespace quen
