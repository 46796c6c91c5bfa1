#include <rapidjson/document.h>

#include <algorithm>

#include "net/bot_swarm.h"
#include "tests/support/temp_dir.h"
#include "tests/net/net_fixture.h"

namespace quen::net::testing {
namespace {

using BotsTest = NetTest;

// Two runs in a row against one server, each with its own name prefix: the second logs in as
// the first did, and the report counts what happened, second by second.
TEST_F(BotsTest, RerunsDoNotCollideAndTheReportCountsEachSecond) {
  test::TempDir dir;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::string json = (dir / ("report" + std::to_string(run) + ".json")).string();
    ::testing::internal::CaptureStdout();
    int status = BotsCommand({"--count", "3", "--port", std::to_string(Port()), "--actions", "0,2", "--seconds", "3",
                              "--json", json});
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("bots t=1s "), std::string::npos) << out;
    rapidjson::Document report;
    report.Parse(test::ReadFile(json).c_str());
    ASSERT_TRUE(report.IsObject()) << test::ReadFile(json);
    const auto& totals = report["totals"];
    EXPECT_EQ(totals["connects"].GetInt64(), 3);
    EXPECT_EQ(totals["logins"].GetInt64(), 3);
    EXPECT_EQ(totals["roomJoins"].GetInt64(), 3);
    EXPECT_GE(totals["answers"].GetInt64(), 3);  // joinSlotsRoom, each
    EXPECT_TRUE(totals["errors"].ObjectEmpty()) << test::ReadFile(json);
    const auto& seconds = report["perSecond"];
    ASSERT_EQ(seconds.Size(), 3u);
    int64_t logins = 0, answers = 0;
    for (const auto& s : seconds.GetArray()) {
      logins += s["logins"].GetInt64();
      answers += s["answers"].GetInt64();
    }
    EXPECT_EQ(logins, 3);
    EXPECT_EQ(answers, totals["answers"].GetInt64());
  }
  log::SetStderrLevel(log::Level::Info);
}

// A login the server refuses is counted by its error code.
TEST_F(BotsTest, RefusedLoginsAreCountedByCode) {
  test::TempDir dir;
  std::string json = (dir / "report.json").string();
  // Clients of this run hold the names the bots then ask for.
  auto& world = engine::World::Get();
  net::BotSwarm holders(2, "127.0.0.1", Port(), {0}, "held");
  for (int i = 0; i < 600 && holders.Stats().logins < 2; ++i) {
    world.RunFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the sockets work in real time
  }
  ASSERT_EQ(holders.Stats().logins, 2);
  ::testing::internal::CaptureStdout();
  int status = BotsCommand({"--count", "2", "--port", std::to_string(Port()), "--actions", "0", "--seconds", "2",
                            "--name-prefix", "held", "--json", json});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1) << out;  // refused, every client is let go: none is connected at the end
  rapidjson::Document report;
  report.Parse(test::ReadFile(json).c_str());
  ASSERT_TRUE(report.IsObject());
  const auto& errors = report["totals"]["errors"];
  ASSERT_EQ(errors.MemberCount(), 1u) << test::ReadFile(json);
  EXPECT_TRUE(std::string(errors.MemberBegin()->name.GetString()).starts_with("login ")) << test::ReadFile(json);
  EXPECT_EQ(errors.MemberBegin()->value.GetInt64(), 2);
  EXPECT_EQ(report["totals"]["logins"].GetInt64(), 0);
  log::SetStderrLevel(log::Level::Info);
}

TEST_F(BotsTest, BadArgumentsAreRefusedInOneLine) {
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"--actions", "0,x"}, {"--count", "0"}, {"--port", "99999"}, {"--seconds", "-1"}, {"--nope"}}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(BotsCommand(bad), 2) << bad[0];
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  ::testing::internal::CaptureStderr();
  BotsCommand({"--actions", "0,x"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("action \"x\" at position 2 is not one of 0 to 4"), std::string::npos) << err;
}

TEST(BotActions, ParseActionList) {
  EXPECT_EQ(ParseActionList("0,1,2,3"), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(ParseActionList("4"), (std::vector<int32_t>{4}));
  for (const char* bad : {"", "0,", "5", "-1", "1,,2", "2a"}) EXPECT_THROW(ParseActionList(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace quen::net::testing
