#include "net/proto/common_reflection.h"
#include "platform/base/config.h"
#include "tests/net/net_fixture.h"

namespace quen::net::testing {
namespace {

using ServiceClientForTestTest = NetTest;
using Client = ServiceClientForTest_quen;

std::shared_ptr<Client::SFSObjectList> FiveParameters() {
  auto list = std::make_shared<Client::SFSObjectList>();
  for (int i = 0; i < 5; ++i) list->push_back(std::make_shared<SFSObject>());
  CommonInteger bet;
  bet.set_value(50);
  std::string bytes = Encode(bet);
  (*list)[3]->data->PutByteArray("m", sfs::Bytes(bytes.begin(), bytes.end()));
  return list;
}

// The delays count working frames: a connection and a login wait 60 of them, an answered
// "joinSlots", "joinSlotsRoom" or "spin" 180; the last action repeats.
TEST_F(ServiceClientForTestTest, PlaysItsActionsWithFixedDelaysAndRepeatsTheLast) {
  for (bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "fix update" : "every frame");
    engine::World::Get().Clear();
    auto* c = MakeClient<Client>();
    c->testUserName = fix ? "tester2" : "tester1";
    if (fix) c->EnableFixUpdate();
    auto actions = std::make_shared<Client::ActionList>(Client::ActionList{0, 1, 2, 3});
    c->SetTestSFSObject(FiveParameters());
    c->SetActionList(actions);
    c->ConnectToServer(0, "127.0.0.1", Port(), false);

    // Frames at which a delay was set (it then shows one less: the setting frame counts) and
    // at which it ran out.
    std::vector<std::pair<int64_t, int32_t>> set;
    std::vector<int64_t> ran_out;
    int32_t last = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
          int32_t d = c->testStepDelay;
          if (d > last) set.emplace_back(engine::Time::frameCount(), d);
          if (d == 0 && last > 0) ran_out.push_back(engine::Time::frameCount());
          last = d;
          return c->spinCount >= 2;
        },
        std::chrono::seconds(20)));
    ASSERT_GE(set.size(), 5u);
    ASSERT_GE(ran_out.size(), 5u);
    const int32_t expected[] = {59, 59, 179, 179, 179};
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(set[i].second, expected[i]) << "delay " << i;
      int64_t working = expected[i];
      EXPECT_EQ(ran_out[i] - set[i].first, fix ? 2 * working : working) << "delay " << i;
    }
    EXPECT_EQ(*actions, Client::ActionList{3}) << "the list the client was given is the one it plays";
    EXPECT_EQ(c->GetNetStatus(), NetStatus::IsLogined);
    ASSERT_TRUE(c->m_lastJoinedRoom);
    EXPECT_EQ(c->m_lastJoinedRoom->Name(), "SlotRoom1");
    EXPECT_FALSE(c->waitForHeartBeat) << "the test client sends no heartbeats";
  }
}

TEST_F(ServiceClientForTestTest, OtherAnswersNeitherAdvanceNorDelayAndDoNextActionPlaysAtOnce) {
  auto* c = MakeClient<Client>();
  c->testUserName = "tester3";
  c->SetTestSFSObject(FiveParameters());
  c->ConnectToServer(0, "127.0.0.1", Port(), false);
  ASSERT_TRUE(RunUntil([&] { return c->GetNetStatus() == NetStatus::IsConnected && c->testStepDelay == 0; }));
  c->RequestLogin("tester3", "1", "casino", nullptr);
  ASSERT_TRUE(RunUntil([&] { return c->GetNetStatus() == NetStatus::IsLogined && c->testStepDelay == 0; }));

  int echoes = 0, daily_code = -1;
  c->smartFox->AddEventListener(sfs::EventType::ExtensionResponse, [&](const sfs::Event& e) {
    echoes += e.GetString("cmd") == "echo";
    if (e.GetString("cmd") == "dailySpin") daily_code = e.GetObject("params")->GetInt("c").value_or(0);
  });
  c->SendExMessage("echo", nullptr, false);
  ASSERT_TRUE(RunUntil([&] { return echoes == 1; }));
  EXPECT_EQ(c->testStepDelay, 0);
  // This twin sends data objects as they are: no empty payload is filled in.
  c->SendExMessage("dailySpin", nullptr, false);
  ASSERT_TRUE(RunUntil([&] { return daily_code >= 0; }));
  EXPECT_EQ(daily_code, 400);

  c->SetActionList(std::make_shared<Client::ActionList>(Client::ActionList{4, 3}));
  c->DoNextAction();  // 4: a spin, outside any room: the zone answers it all the same
  ASSERT_TRUE(RunUntil([&] { return c->spinCount == 1; }));
  EXPECT_EQ(c->testStepDelay, 179);
  c->DoNextAction();  // whatever the delay
  ASSERT_TRUE(RunUntil([&] { return c->spinCount == 2; }));
}

TEST_F(ServiceClientForTestTest, TheTestLoginIsASetting) {
  EXPECT_EQ(MakeClient<Client>()->testUserName, "1");
  framework::Config::Global().Set("Quen.Net", "TestUserName", "7");
  framework::Config::Global().Set("Quen.Net", "TestPassword", "8");
  auto* c = MakeClient<Client>("Other");
  framework::Config::Global().Clear();
  EXPECT_EQ(c->testUserName, "7");
  EXPECT_EQ(c->testPassword, "8");
}

TEST_F(ServiceClientForTestTest, SetupErrorsAndDisconnectedSendsAreQuiet) {
  auto* c = MakeClient<Client>();
  log::Capture logs;
  c->SetActionList(std::make_shared<Client::ActionList>(Client::ActionList{2}));
  c->DoNextAction();
  EXPECT_TRUE(logs.Contains(log::Level::Error, "SetTestSFSObject"));
  EXPECT_FALSE(c->SendMessage(sfs::LogoutRequest(), "logout", 0));
  c->RequestHeartBeat();
  EXPECT_FALSE(logs.Contains("OnSendMsgError")) << "the test client drops unsent requests silently";
}

TEST_F(ServiceClientForTestTest, LoginErrorTearsDown) {
  auto* c = MakeClient<Client>();
  c->testUserName = "banned9";
  c->SetTestSFSObject(FiveParameters());
  c->SetActionList(std::make_shared<Client::ActionList>(Client::ActionList{0}));
  log::Capture logs;
  c->ConnectToServer(0, "127.0.0.1", Port(), false);
  ASSERT_TRUE(RunUntil([&] { return logs.Contains(log::Level::Error, "[ SmartFox ], OnSmartFoxLoginError: "); }));
  EXPECT_FALSE(c->smartFox);
}

// The client keeps the script's own tables: the parameters entry the script adds after handing
// the list over is used, and the script sees its action list shrink as the actions play.
TEST_F(ServiceClientForTestTest, ScriptsDriveItWithTheirOwnLists) {
  auto* c = MakeClient<Client>();
  (void)c;
  lua::LuaEnv::Get().Run(R"lua(
    params = {}
    for i = 1, 3 do params[i] = CS.Sfs2X.Entities.Data.SFSObject.NewInstance() end
    actions = {0, 1, 2, 3}
    local t = CS.Engine.GameObject.Find("Net"):GetComponent("ServiceClientForTest_quen")
    t.testUserName = "tester4"
    t:SetTestSFSObject(params)
    t:SetActionList(actions)
    params[4] = CS.Sfs2X.Entities.Data.SFSObject.NewInstance()  -- the spin's, added afterwards
    t:ConnectToServer(0, "127.0.0.1", )lua" + std::to_string(Port()) + R"lua(, false)
    tester = t
  )lua", "script");
  ASSERT_TRUE(RunUntil([&] { return Eval<lua_Integer>("return tester.spinCount") >= 1; }, std::chrono::seconds(20)));
  EXPECT_TRUE(Eval<bool>("return #actions == 1 and actions[1] == 3"));
  EXPECT_EQ(Eval<lua_Integer>("return tester.testIndex"), 1);
  EXPECT_EQ(Eval<lua_Integer>("return tester.HEART_BEAT_OUT_TIMES"), 6);
}

TEST_F(ServiceClientForTestTest, TheFirstSceneHasBothClients) {
  AddNetClients();
  EXPECT_TRUE(Eval<bool>("return CS.GameServiceClient_quen.Instance ~= nil"));
  EXPECT_TRUE(Eval<bool>("return CS.Engine.GameObject.Find('ServiceClientForTest'):GetComponent('ServiceClientForTest_quen') ~= nil"));
  EXPECT_TRUE(Eval<bool>("return CS.Engine.GameObject.Find('GameServiceClient'):GetComponent('GameServiceClient_quen') == CS.GameServiceClient_quen.Instance"));
}

}  // namespace
}  // namespace quen::net::testing
