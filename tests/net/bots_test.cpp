#include "net/bot_swarm.h"
#include "tests/net/net_fixture.h"

namespace quen::net::testing {
namespace {

using BotsTest = NetTest;

TEST_F(BotsTest, BotsLogInAndReportOnceASecond) {
  ::testing::internal::CaptureStdout();
  int status = BotsCommand({"--count", "3", "--port", std::to_string(Port()), "--actions", "0,1", "--seconds", "3"});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("bots t=1s "), std::string::npos) << out;
  EXPECT_NE(out.find("bots t=2s "), std::string::npos) << out;
  EXPECT_NE(out.find("final t=3s connections=3 logins=3 spins=0\n"), std::string::npos) << out;
  log::SetStderrLevel(log::Level::Info);
}

TEST_F(BotsTest, BadArgumentsAreRefused) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(BotsCommand({"--actions", "0,x"}), 2);
  EXPECT_NE(BotsCommand({"--count", "0"}), 0);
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
