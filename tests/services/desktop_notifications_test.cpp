// Desktop notifications through libnotify, against a private session bus that the suite starts
// (dbus-daemon on a socket in a temporary folder) and a notification service double on it. No
// desktop is needed. libnotify keeps its connection for the process, so the whole suite shares
// one bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/notifications/libnotify/desktop_presenter.h"
#include "services/notification_sender.h"
#include "tests/services/notification_service_double.h"
#include "tests/services/services_fixture.h"

namespace quen::test {
namespace {

namespace notif = engine::notifications;

class DesktopNotificationsTest : public ServicesTest {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempDir>();
    bus_ = std::make_unique<PrivateSessionBus>(folder_->path());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    bus_.reset();
    folder_.reset();
  }
  DesktopNotificationsTest() {
    presenter = std::make_shared<notif::DesktopPresenter>("com.quen.casino");
    notif::LocalNotifications::Install(std::make_shared<notif::LocalNotifications>(presenter));
  }
  // Frames until the presenter has handed back all its work (at most a few seconds).
  void Settle() {
    Frames(1);  // what is due goes to the presenter
    for (int i = 0; i < 500 && presenter->Busy(); ++i) {
      Frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Frames(1);
  }
  static void Schedule(const std::string& title, int64_t at, std::optional<std::string> icon = std::nullopt) {
    AndroidNotificationSender::SendNotification(title, "body of " + title, at, std::nullopt, std::move(icon));
  }
  static int64_t Now() { return notif::LocalNotifications::Current().Now(); }

  std::shared_ptr<notif::DesktopPresenter> presenter;
  static inline std::unique_ptr<TempDir> folder_;
  static inline std::unique_ptr<PrivateSessionBus> bus_;
};

TEST_F(DesktopNotificationsTest, TheDesktopShowsAReminderAndCancelAllTakesItBack) {
  NotificationServiceDouble service(bus_->address());
  Schedule("Your chips are waiting", Now() - 1, std::string("coin"));
  Schedule("Later", Now() + 3600);
  Settle();
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Your chips are waiting");
  EXPECT_EQ(shown[0].body, "body of Your chips are waiting");
  EXPECT_EQ(shown[0].appName, "com.quen.casino");
  EXPECT_EQ(shown[0].appIcon, "coin");
  EXPECT_EQ(shown[0].urgency, 1) << "the channel's high importance is a normal urgency";
  EXPECT_EQ(shown[0].channel, "channel_id");
  EXPECT_EQ(shown[0].number, 1);
  EXPECT_TRUE(presenter->fallback().history().empty()) << "nothing went to the log";

  // Cancel-all withdraws the shown one from the desktop and drops the scheduled one.
  AndroidNotificationSender::CleanNotification();
  Settle();
  EXPECT_EQ(service.closed(), std::vector<uint32_t>{shown[0].id});
  EXPECT_TRUE(notif::LocalNotifications::Current().Scheduled().empty());
}

TEST_F(DesktopNotificationsTest, AShownReminderIsWithdrawnInALaterRunToo) {
  NotificationServiceDouble service(bus_->address());
  Schedule("Yesterday's", Now() - 1);
  Settle();
  ASSERT_EQ(service.shown().size(), 1u);
  Restart();
  presenter = std::make_shared<notif::DesktopPresenter>("com.quen.casino");
  notif::LocalNotifications::Install(std::make_shared<notif::LocalNotifications>(presenter));
  AndroidNotificationSender::CleanNotification();
  Settle();
  EXPECT_EQ(service.closed(), std::vector<uint32_t>{service.shown()[0].id});
}

TEST_F(DesktopNotificationsTest, WithoutAServiceOrWithoutABusItIsLogged) {
  // A bus with nobody owning the service's name: the call fails, and the reminder is logged.
  Schedule("No service", Now() - 1);
  Settle();
  ASSERT_EQ(presenter->fallback().history().size(), 1u);
  EXPECT_EQ(presenter->fallback().history()[0].title, "No service");
  EXPECT_EQ(notif::LocalNotifications::Current().Shown().size(), 1u) << "shown once, in the log";

  // No bus at all: logged at once, and nothing is tried on D-Bus.
  std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string runtimeDir = runtime ? runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  TempDir emptyRuntime;
  ::setenv("XDG_RUNTIME_DIR", emptyRuntime.path().c_str(), 1);
  EXPECT_FALSE(notif::DesktopPresenter::SessionBusPresent());
  Schedule("No bus", Now() - 1);
  Frames(1);
  EXPECT_FALSE(presenter->Busy());
  EXPECT_EQ(presenter->fallback().history().size(), 2u);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  if (runtime)
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace quen::test
