// The UI widgets' types: the font manager, material records.
#pragma once

#include "platform/core/type_table.h"

namespace quen {

const engine::TypeTable& WidgetsTypes();

}  // namespace quen
