// The framework's types: the loader base, the resource module and its host.
#pragma once

#include "platform/core/type_table.h"

namespace quen::Vornic {

const engine::TypeTable& FrameworkTypes();

}  // namespace quen::Vornic
