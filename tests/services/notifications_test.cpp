// Reminders through the sender and the local-notifications package: kept in the settings store's
// database across restarts, shown once when their time comes, cancelled all at once, numbered.
// They go to the log presenter here (the desktop has its own suite).
#include <gtest/gtest.h>

#include <limits>

#include "platform/base/log.h"
#include "platform/core/prefs.h"
#include "services/notification_sender.h"
#include "tests/services/services_fixture.h"

namespace quen::test {
namespace {

namespace notif = engine::notifications;

constexpr int64_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

class NotificationsTest : public ServicesTest {
 protected:
  NotificationsTest() { SetClock(kNow); }
  void Restart(int64_t now) {
    ServicesTest::Restart();
    SetClock(now);
  }
  void SetClock(int64_t now) {
    now_ = now;
    Package().SetClock([this] { return now_; });
  }
  static notif::LocalNotifications& Package() { return notif::LocalNotifications::Current(); }
  std::vector<std::string> ShownTitles() const {
    std::vector<std::string> out;
    for (const auto& n : presenter_->history()) out.push_back(n.title);
    return out;
  }
  static std::string Add(const std::string& title, int64_t at) {
    return Eval("CS.GameUtil_quen.AddNotification('" + title + "', 'text of " + title + "', " + std::to_string(at) + ")");
  }
  int64_t now_ = kNow;
};

TEST_F(NotificationsTest, AReminderIsKeptAcrossARestartAndShownOnce) {
  Add("Daily bonus", kNow + 3600);
  auto scheduled = Package().Scheduled();
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].channel, "channel_id");
  EXPECT_EQ(scheduled[0].fireTime, kNow + 3600);
  EXPECT_EQ(scheduled[0].text, "text of Daily bonus");
  EXPECT_FALSE(scheduled[0].smallIcon || scheduled[0].largeIcon);
  // The channel it goes on, with the game's settings for it.
  auto expect_channel = [] {
    auto channel = Package().Channel("channel_id");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->name, "Default Channel");
    EXPECT_EQ(channel->description, "Generic notifications");
    EXPECT_EQ(channel->importance, notif::Importance::High);
    EXPECT_FALSE(channel->canBypassDnd);
    EXPECT_TRUE(channel->canShowBadge);
    EXPECT_TRUE(channel->enableLights);
    EXPECT_FALSE(channel->enableVibration);
    EXPECT_EQ(channel->lockScreenVisibility, notif::LockScreenVisibility::Public);
  };
  expect_channel();
  Frames(3);
  EXPECT_TRUE(ShownTitles().empty()) << "not yet";

  // Its time came while the shell was closed: shown at the next start, once, on the channel kept
  // from the last run.
  Restart(kNow + 7200);
  expect_channel();
  Frames(1);
  EXPECT_EQ(ShownTitles(), std::vector<std::string>{"Daily bonus"});
  Frames(5);
  EXPECT_EQ(ShownTitles().size(), 1u);
  EXPECT_TRUE(Package().Scheduled().empty());
  EXPECT_EQ(Package().Shown().size(), 1u);
  Restart(kNow + 9000);
  Frames(3);
  EXPECT_TRUE(ShownTitles().empty()) << "never again";

  // While the shell runs, at its time.
  Add("Spin again", kNow + 9010);
  Frames(3);
  EXPECT_TRUE(ShownTitles().empty());
  now_ = kNow + 9010;
  Frames(1);
  EXPECT_EQ(ShownTitles(), std::vector<std::string>{"Spin again"});
  EXPECT_EQ(presenter_->history()[0].number, 1);
}

TEST_F(NotificationsTest, NumbersCountFromTheFirstReminderAndSurviveCleanNotification) {
  EXPECT_EQ(engine::GameObject::Find("NotificationBehaviour"), nullptr);
  Add("one", kNow + 60);
  Add("two", kNow + 120);
  engine::GameObject* behaviour = engine::GameObject::Find("NotificationBehaviour");
  ASSERT_NE(behaviour, nullptr);
  EXPECT_TRUE(behaviour->dontDestroyOnLoad());
  EXPECT_NE(behaviour->GetComponent<NotificationBehaviour>(), nullptr);
  auto scheduled = Package().Scheduled();
  ASSERT_EQ(scheduled.size(), 2u);
  EXPECT_EQ(scheduled[0].number, 1);
  EXPECT_EQ(scheduled[1].number, 2);
  Eval("CS.GameUtil_quen.CleanNotification()");
  EXPECT_TRUE(Package().Scheduled().empty());
  Add("three", kNow + 180);
  scheduled = Package().Scheduled();
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].number, 3);
  engine::World::Get().UnloadScene();
  Frames(1);
  EXPECT_EQ(engine::GameObject::Find("NotificationBehaviour"), behaviour) << "made once, kept across scenes";
}

TEST_F(NotificationsTest, CancelAllRemovesWhatEarlierRunsLeft) {
  Add("left over", kNow + 600);
  Add("shown", kNow - 1);
  Frames(1);
  ASSERT_EQ(Package().Shown().size(), 1u);
  Restart(kNow);
  // CleanNotification works without the sender's initialisation, and does not make its object.
  Eval("CS.GameUtil_quen.CleanNotification()");
  EXPECT_TRUE(Package().Scheduled().empty());
  EXPECT_TRUE(Package().Shown().empty());
  EXPECT_FALSE(AndroidNotificationSender::s_initialized);
  EXPECT_EQ(engine::GameObject::Find("NotificationBehaviour"), nullptr);
  now_ = kNow + 600;
  Frames(2);
  EXPECT_TRUE(ShownTitles().empty());

  // The first reminder of a run resets the channel, which cancels what was left too.
  Add("old", kNow + 7200);
  Restart(kNow);
  Add("new", kNow + 60);
  auto scheduled = Package().Scheduled();
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].title, "new");
  EXPECT_EQ(scheduled[0].number, 1) << "numbers start again in a new run";
}

TEST_F(NotificationsTest, TimesInThePastAtZeroOrFarAwayHaveDefinedResults) {
  Add("epoch", 0);      // 1970-01-01 00:00 UTC: long past, shown at once
  Add("past", -86400);  // before 1970 is a time like any other
  Frames(1);
  EXPECT_EQ(ShownTitles(), (std::vector<std::string>{"past", "epoch"})) << "in the order of their times";

  log::Capture capture;
  AndroidNotificationSender::SendNotification("far", "", notif::kLatestFireTime + 1, std::nullopt, std::nullopt);
  AndroidNotificationSender::SendNotification("very far", "", std::numeric_limits<int64_t>::max(), std::nullopt,
                                              std::nullopt);
  EXPECT_EQ(Package().Scheduled().size(), 0u);
  EXPECT_EQ(capture.Lines().size(), 2u);
  for (const auto& line : capture.Lines()) EXPECT_EQ(line.level, log::Level::Error);
  AndroidNotificationSender::SendNotification("year 9999", "", notif::kLatestFireTime, std::nullopt, std::nullopt);
  auto scheduled = Package().Scheduled();
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].number, 3) << "a refused reminder takes no number";

  // AddNotification takes a 32-bit time stamp.
  EXPECT_THROW(Add("overflow", int64_t{1} << 32), lua::LuaError);
  EXPECT_THROW(Eval("CS.GameUtil_quen.AddNotification('x', 'y', 'soon')"), lua::LuaError);
  EXPECT_EQ(Package().Scheduled().size(), 1u);
}

TEST_F(NotificationsTest, EmptyTitlesAndIconPathsStayInsideTheDataFolder) {
  log::Capture capture;
  AndroidNotificationSender::SendNotification("", "", kNow - 5, std::string("../../etc/passwd"),
                                              std::string("icons/coin"));
  AndroidNotificationSender::SendNotification("icons", "", kNow + 50, std::string("coin_small"),
                                              std::string("coin.large-2"));
  auto scheduled = Package().Scheduled();
  ASSERT_EQ(scheduled.size(), 2u);
  EXPECT_EQ(scheduled[0].title, "");
  EXPECT_FALSE(scheduled[0].smallIcon) << "a path is no icon name";
  EXPECT_FALSE(scheduled[0].largeIcon);
  EXPECT_EQ(scheduled[1].smallIcon.value_or(""), "coin_small");
  EXPECT_EQ(scheduled[1].largeIcon.value_or(""), "coin.large-2");
  EXPECT_TRUE(capture.Contains(log::Level::Warning, "../../etc/passwd"));
  Frames(1);
  EXPECT_EQ(ShownTitles(), std::vector<std::string>{""});
  for (const char* bad : {"", ".hidden", "a\\b", "a/b", "..", "space d", "x\n"}) EXPECT_FALSE(notif::IsIconName(bad)) << bad;

  // Everything was written to the settings store inside the data folder, and nothing elsewhere.
  EXPECT_EQ(engine::Prefs::Global().File().parent_path(), engine::Application::PersistentDataFolder());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run_dir_.path())) {
    auto rel = std::filesystem::relative(entry.path(), run_dir_.path()).string();
    EXPECT_TRUE(rel.rfind("data", 0) == 0 || rel.rfind("res", 0) == 0) << rel;
  }
}

TEST_F(NotificationsTest, ASendNeedsARegisteredChannel) {
  notif::Notification n;
  n.channel = "nobody";
  n.title = "lost";
  n.fireTime = kNow;
  EXPECT_EQ(Package().SendNotification(n), 0);
  EXPECT_TRUE(Package().Scheduled().empty());
  notif::NotificationChannel channel{"custom", "Custom", "for a test", notif::Importance::Low};
  Package().RegisterNotificationChannel(channel);
  n.channel = "custom";
  EXPECT_GT(Package().SendNotification(n), 0);
  Restart(kNow);  // the channel is kept with the schedule
  Frames(1);
  EXPECT_EQ(ShownTitles(), std::vector<std::string>{"lost"});
}

}  // namespace
}  // namespace quen::test
