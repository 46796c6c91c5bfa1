#include "services/notification_sender.h"

#include <ctime>

#include "platform/base/log.h"
#include "platform/notifications/local_notifications.h"

namespace quen {
namespace {

namespace notif = engine::notifications;

// The local date and time of an instant, "yyyy-MM-dd HH:mm:ss".
std::string LocalText(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::to_string(seconds);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

notif::LocalNotifications* Package() {
  notif::LocalNotifications* package = notif::LocalNotifications::Find();
  if (!package) log::Error("AndroidNotificationSender: this run has no local notifications");
  return package;
}

}  // namespace

void AndroidNotificationSender::SendNotification(const std::string& title, const std::string& text, int64_t timeStamp,
                                                 std::optional<std::string> smallIconId,
                                                 std::optional<std::string> largeIconId) {
  if (!s_initialized) Initialize();
  NotificationInfo info;
  info.title = title;
  info.text = text;
  info.timeStamp = timeStamp;
  info.smallIcon = std::move(smallIconId);
  info.largeIcon = std::move(largeIconId);
  Schedule(info);
}

void AndroidNotificationSender::CleanNotification() {
  if (auto* package = Package()) package->CancelAllNotifications();
}

void AndroidNotificationSender::Initialize() {
  ResetChannel();
  engine::GameObject* go = engine::GameObject::Create(kBehaviourName);
  go->AddComponent<NotificationBehaviour>();
  go->SetDontDestroyOnLoad();
  s_initialized = true;
}

// Cancelling everything is part of the reset: the first reminder of a run removes those left by
// earlier runs.
void AndroidNotificationSender::ResetChannel() {
  s_nextNumber = 1;
  auto* package = Package();
  if (!package) return;
  package->CancelAllNotifications();
  notif::NotificationChannel channel;
  channel.id = kChannelId;
  channel.name = "Default Channel";
  channel.description = "Generic notifications";
  channel.importance = notif::Importance::High;
  channel.canBypassDnd = false;
  channel.canShowBadge = true;
  channel.enableLights = true;
  channel.enableVibration = false;
  channel.lockScreenVisibility = notif::LockScreenVisibility::Public;
  package->RegisterNotificationChannel(channel);
}

void AndroidNotificationSender::Schedule(const NotificationInfo& info) {
  auto* package = Package();
  if (!package) return;
  if (info.timeStamp < notif::kEarliestFireTime || info.timeStamp > notif::kLatestFireTime) {
    log::Errorf("RegisterNotification: the time stamp {} is outside the years 1 to 9999; \"{}\" is not scheduled",
                info.timeStamp, info.title);
    return;
  }
  log::Info("RegisterNotification:" + LocalText(info.timeStamp));
  notif::Notification n;
  n.channel = kChannelId;
  n.title = info.title;
  n.text = info.text;
  n.smallIcon = info.smallIcon;
  n.largeIcon = info.largeIcon;
  n.fireTime = info.timeStamp;
  n.style = notif::NotificationStyle::None;
  n.number = s_nextNumber;
  s_nextNumber = s_nextNumber + 1;
  package->SendNotification(std::move(n));
}

}  // namespace quen
