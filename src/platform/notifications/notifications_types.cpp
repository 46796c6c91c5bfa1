#include "platform/notifications/notifications_types.h"

#include "platform/core/core_types.h"

namespace quen::engine {

const TypeTable& NotificationsTypes() {
  static const TypeTable table{"notifications", {&CoreTypes}, {}};
  return table;
}

}  // namespace quen::engine
