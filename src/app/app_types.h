// The app's types: the main controller and entry, and the script utilities.
#pragma once

#include "platform/core/type_table.h"

namespace quen {

const engine::TypeTable& AppTypes();

}  // namespace quen
