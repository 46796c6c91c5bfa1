// Reminders the device shows at a given time, also while the game is closed: one channel,
// "channel_id", through the local-notifications package; cancel-all.
//
// The fire time is the instant `timeStamp` seconds after 1970-01-01 00:00 UTC, shown in the log in
// local time. Fire times outside the years 1 to 9999 are refused (logged), and so are icon names
// that are not plain resource names (the notification is scheduled without them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/object.h"
#include "platform/core/runtime.h"

namespace quen {

class NotificationInfo : public engine::Reflected {
  QUEN_REFLECT(NotificationInfo)
 public:
  std::string title;
  std::string text;
  int64_t timeStamp = 0;
  std::optional<std::string> smallIcon;
  std::optional<std::string> largeIcon;
};

struct AndroidNotificationSender {
  static const engine::TypeInfo& StaticType();

  static constexpr const char* kChannelId = "channel_id";
  static constexpr const char* kBehaviourName = "NotificationBehaviour";

  static inline engine::RunLocal<bool> s_initialized{false};
  static inline engine::RunLocal<int32_t> s_nextNumber{1};

  static void SendNotification(const std::string& title, const std::string& text, int64_t timeStamp,
                               std::optional<std::string> smallIconId, std::optional<std::string> largeIconId);
  static void CleanNotification();

 private:
  static void Initialize();
  static void ResetChannel();
  static void Schedule(const NotificationInfo& info);
};

// The empty companion of the scene object "NotificationBehaviour", made at initialisation.
class NotificationBehaviour : public engine::Behaviour {
  QUEN_REFLECT(NotificationBehaviour)
};

}  // namespace quen
