// The notifications kind has no script-visible types of its own; its table keeps the layer order.
#pragma once

#include "platform/core/type_table.h"

namespace quen::engine {

const TypeTable& NotificationsTypes();

}  // namespace quen::engine
