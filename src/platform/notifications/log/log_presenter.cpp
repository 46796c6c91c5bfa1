#include "platform/notifications/log/log_presenter.h"

#include "platform/base/log.h"

namespace quen::engine::notifications {

void LogPresenter::Show(const Notification& n, const NotificationChannel& channel,
                        std::function<void(uint32_t handle)> shown) {
  log::Infof("Notification #{} on \"{}\": {} | {}", n.number, channel.name, n.title, n.text);
  history_.push_back(n);
  if (shown) shown(0);
}

}  // namespace quen::engine::notifications
