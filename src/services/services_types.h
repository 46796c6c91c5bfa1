// The platform services' types.
#pragma once

#include "platform/core/type_table.h"

namespace quen {

const engine::TypeTable& ServicesTypes();

}  // namespace quen
