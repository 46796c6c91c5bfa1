// Notifications written to the log: for runs without a desktop, and what the desktop presenter
// falls back to when no notification service answers.
#pragma once

#include <vector>

#include "platform/notifications/local_notifications.h"

namespace quen::engine::notifications {

class LogPresenter final : public NotificationPresenter {
 public:
  std::string_view name() const override { return "log"; }
  void Show(const Notification& notification, const NotificationChannel& channel,
            std::function<void(uint32_t handle)> shown) override;
  // A log line cannot be taken back.
  void Withdraw(uint32_t) override {}
  // What has been shown, oldest first.
  const std::vector<Notification>& history() const { return history_; }

 private:
  std::vector<Notification> history_;
};

}  // namespace quen::engine::notifications
