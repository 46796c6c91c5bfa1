// The local-notifications package: notification channels, and reminders scheduled for a time that
// are shown once when it comes, also when it came while the shell was not running (then at the
// next start). The schedule is kept in the settings store's database, so it survives restarts; it
// is checked at the start of every frame against the wall clock.
//
// What shows a notification is the run's presenter, chosen from the framework settings
// ([Engine] Notifications, in platform/backends): "desktop" (the desktop's notification service
// over D-Bus when a session bus is there, else the log) or "log".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quen::engine::notifications {

// Android's importance levels.
enum class Importance : int { None = 0, Min = 1, Low = 2, Default = 3, High = 4, Max = 5 };
enum class LockScreenVisibility : int { Secret = -1, Private = 0, Public = 1 };
enum class NotificationStyle : int { None = 0, BigTextStyle = 2 };

struct NotificationChannel {
  std::string id, name, description;
  Importance importance = Importance::Default;
  bool canBypassDnd = false;
  bool canShowBadge = true;
  bool enableLights = false;
  bool enableVibration = false;
  LockScreenVisibility lockScreenVisibility = LockScreenVisibility::Public;
};

struct Notification {
  int64_t id = 0;  // the schedule's number for it; 0 until it is scheduled
  std::string channel;
  std::string title, text;
  std::optional<std::string> smallIcon, largeIcon;  // icon names (no paths)
  int64_t fireTime = 0;                             // seconds since 1970-01-01 00:00 UTC
  int32_t number = 0;
  NotificationStyle style = NotificationStyle::None;
};

// Fire times the schedule takes: 0001-01-01 00:00 to 9999-12-31 23:59:59 UTC.
inline constexpr int64_t kEarliestFireTime = -62135596800;
inline constexpr int64_t kLatestFireTime = 253402300799;

// An icon name as the schedule keeps it: letters, digits, '_', '-' and '.', not starting with a
// dot, at most 64 characters; anything else (a path above all) is refused.
bool IsIconName(std::string_view name);

// Shows notifications that have come due, and takes them off the screen again.
class NotificationPresenter {
 public:
  virtual ~NotificationPresenter() = default;
  virtual std::string_view name() const = 0;
  // Shows it. `shown` is called on the main thread, at once or in a later frame, with the handle
  // that withdraws it (0: none), also in a later run.
  virtual void Show(const Notification& notification, const NotificationChannel& channel,
                    std::function<void(uint32_t handle)> shown) = 0;
  virtual void Withdraw(uint32_t handle) = 0;
  // Called at the start of every frame: hands finished work back to the main thread.
  virtual void Poll() {}
};

class LocalNotifications {
 public:
  explicit LocalNotifications(std::shared_ptr<NotificationPresenter> presenter);
  ~LocalNotifications();
  LocalNotifications(const LocalNotifications&) = delete;
  LocalNotifications& operator=(const LocalNotifications&) = delete;

  // The current run's package; a logic error when the run chose none.
  static LocalNotifications& Current();
  static LocalNotifications* Find();
  static void Install(std::shared_ptr<LocalNotifications> package);

  // Registers (or updates) a channel; kept with the schedule.
  void RegisterNotificationChannel(const NotificationChannel& channel);
  // Removes every scheduled notification and withdraws every shown one.
  void CancelAllNotifications();
  // Schedules it on its channel and returns its id; 0 (logged) when it cannot be scheduled: no
  // such channel, a fire time out of range, or no database. A bad icon name is dropped (logged)
  // and the notification is still scheduled. A time already past shows it at the next frame.
  int64_t SendNotification(Notification notification);

  // What the schedule holds, by fire time: not yet shown, and shown (not cancelled).
  std::vector<Notification> Scheduled();
  std::vector<Notification> Shown();
  // A registered channel as it is kept (also one registered by an earlier run).
  std::optional<NotificationChannel> Channel(const std::string& id);

  // The wall clock, in seconds since 1970 UTC (tests replace it).
  void SetClock(std::function<int64_t()> now);
  int64_t Now() const { return now_(); }
  NotificationPresenter& presenter() { return *presenter_; }

  // Shows what has come due; the frame hook calls it at the start of every frame.
  void Step();

 private:
  void Load();
  void ShowDue(int64_t now);
  std::vector<Notification> Select(bool shown);

  std::shared_ptr<NotificationPresenter> presenter_;
  std::function<int64_t()> now_;
  std::map<std::string, NotificationChannel, std::less<>> channels_;
  bool loaded_ = false;
  int64_t next_due_;
  int hook_ = 0;
};

}  // namespace quen::engine::notifications
