// Notifications on the desktop through libnotify, over the D-Bus session bus, when a session bus
// is there; otherwise, and when the desktop's notification service does not answer, they are
// logged instead (LogPresenter).
//
// libnotify's calls wait for the service's answer, so they run on a worker thread of the
// presenter: a frame never waits on D-Bus. Their outcome comes back at the next Poll().
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notifications/local_notifications.h"
#include "platform/notifications/log/log_presenter.h"

namespace quen::engine::notifications {

class DesktopPresenter final : public NotificationPresenter {
 public:
  // `appName` is what the desktop shows the notifications as coming from.
  explicit DesktopPresenter(std::string appName);
  ~DesktopPresenter() override;
  std::string_view name() const override { return "desktop"; }
  void Show(const Notification& notification, const NotificationChannel& channel,
            std::function<void(uint32_t handle)> shown) override;
  void Withdraw(uint32_t handle) override;
  void Poll() override;

  // Whether a session bus is there, where the D-Bus library looks for one: the address in
  // DBUS_SESSION_BUS_ADDRESS, or the user's bus socket in XDG_RUNTIME_DIR.
  static bool SessionBusPresent();
  // Where notifications go when the desktop cannot show them.
  LogPresenter& fallback() { return fallback_; }
  // Whether work handed to the worker has not come back yet (tests wait on it).
  bool Busy() const;

 private:
  struct Job {
    bool withdraw = false;
    Notification notification;
    NotificationChannel channel;
    uint32_t handle = 0;
    std::function<void(uint32_t)> shown;
  };
  struct Result {
    Job job;
    bool ok = false;
    uint32_t handle = 0;
    std::string error;
  };
  void Queue(Job job);
  void Work(std::stop_token stop);
  static Result Run(const std::string& appName, Job job);
  static bool Attempt(const Job& job, uint32_t& handle, std::string& why);

  std::string app_name_;
  LogPresenter fallback_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Job> jobs_;
  std::vector<Result> results_;
  size_t in_flight_ = 0;  // jobs taken by the worker and not yet handed back
  std::jthread worker_;   // last: stopped and joined before the queues go
};

}  // namespace quen::engine::notifications
