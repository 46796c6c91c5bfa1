#include <fstream>
#include <iterator>
#include <utility>

#include <boost/asio.hpp>

#include "app/main_controller.h"
#include "net/proto/common_reflection.h"
#include "platform/sfs/md5.h"
#include "tests/net/net_fixture.h"

namespace quen::net::testing {
namespace {

using engine::Time;

// A port with nothing listening on it.
uint16_t ClosedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

std::shared_ptr<SFSObject> Data(std::function<void(sfs::SFSObject&)> fill = {}) {
  auto o = std::make_shared<SFSObject>();
  if (fill) fill(*o->data);
  return o;
}

using GameServiceClientTest = NetTest;

TEST_F(GameServiceClientTest, FieldsStartAtTheirDefaults) {
  auto* c = MakeClient<GameServiceClient_quen>();
  EXPECT_EQ(GameServiceClient_quen::Instance, c);
  EXPECT_EQ(c->GetNetStatus(), NetStatus::IsConnectLost);
  EXPECT_EQ(c->HEART_BEAT_OUT_TIMES, 6);
  EXPECT_EQ(c->HEART_BEAT_INTERVAL, 15);
  EXPECT_EQ(c->HEART_BEAT_TIMEOUT_INTERVAL, 10);
  EXPECT_STREQ(c->HEART_BEAT_CMD, "hb");
  EXPECT_FALSE(c->heartBeatEnabled || c->waitForHeartBeat || c->enableFixUpdate);
  EXPECT_EQ(c->sfsHost, "");
  EXPECT_EQ(c->sfsPort, 0);
  EXPECT_TRUE(c->messageList.empty() && c->m_zeroValueList.empty());
  // Before the first connect there is no Lua environment taken: the table queries give nil.
  EXPECT_FALSE(c->GetRoomInfo().valid());
  // Scripts see the class, its status and the enum values.
  EXPECT_EQ(Eval<lua_Integer>("return CS.NetStatus.IsConnectLost"), 3);
  EXPECT_TRUE(Eval<bool>("return CS.GameServiceClient_quen.Instance.NetStatus == CS.NetStatus.IsConnectLost"));
  EXPECT_EQ(Eval<lua_Integer>("return CS.VariableStyle.IS_DOUBLE"), 5);
}

// With the defaults and no answers, heartbeats leave 15 s apart from the first one and the sixth
// timeout, 85 s after the first heartbeat, ends the connection. With fix-update every interval
// lasts twice as many frames.
TEST_F(GameServiceClientTest, HeartbeatTimelineAgainstASilentServer) {
  for (bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "fix update" : "every frame");
    auto* c = FreshClient();
    if (fix) c->EnableFixUpdate();
    ASSERT_TRUE(ConnectAndLogin(c, fix ? "mute2" : "mute1"));
    std::vector<double> sent;
    double lost_at = -1;
    bool waiting = c->waitForHeartBeat;
    log::Capture logs;
    for (int frame = 0; frame < 60 * 400 && lost_at < 0; ++frame) {
      Frame();
      if (c->waitForHeartBeat && !waiting) sent.push_back(Time::time());
      waiting = c->waitForHeartBeat;
      if (LastTold() == "cmd=Connect,reason=hb-timeout,status=Failed") lost_at = Time::time();
    }
    ASSERT_EQ(sent.size(), 6u);
    double scale = fix ? 2 : 1;
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_NEAR(sent[i] - sent[0], 15.0 * scale * i, 0.05);
    EXPECT_NEAR(lost_at - sent[0], 85.0 * scale, 0.05);
    EXPECT_TRUE(logs.Contains(GameServiceClient_quen::TAG + "OnConnectionLost reason = hb-timeout"));
    EXPECT_FALSE(c->heartBeatEnabled);
    EXPECT_EQ(c->heartBeatOutCount, 0);
    EXPECT_TRUE(c->smartFox) << "the library object stays after a heartbeat timeout";
  }
}

// Heartbeats go out by real frame time; their wait counts game time, which stands still at scale 0.
TEST_F(GameServiceClientTest, APausedGameWaitsForeverButKeepsSendingHeartbeats) {
  auto* c = MakeClient<GameServiceClient_quen>();
  ASSERT_TRUE(ConnectAndLogin(c, "mute5"));
  engine::Time::SetTimeScale(0);
  int sent = 0;
  bool waiting = c->waitForHeartBeat;
  for (int frame = 0; frame < 60 * 100; ++frame) {
    Frame();
    double timer = c->heartBeatTimer;
    if (c->waitForHeartBeat && (!waiting || timer == 0)) ++sent;
    waiting = c->waitForHeartBeat;
  }
  engine::Time::SetTimeScale(1);
  EXPECT_GE(sent, 6);
  EXPECT_EQ(c->heartBeatOutCount, 0);
  EXPECT_EQ(c->waitForHeartBeatTimer, 0);
  EXPECT_TRUE(c->heartBeatEnabled);
}

TEST_F(GameServiceClientTest, AnyExtensionResponseClearsTheUnansweredCount) {
  auto* c = MakeClient<GameServiceClient_quen>();
  ASSERT_TRUE(ConnectAndLogin(c, "mute3"));
  while (c->heartBeatOutCount < 2) Frame();
  c->SendExMessage("dailySpin", Data().get(), false);
  ASSERT_TRUE(RunUntil([&] { return LastTold().find("cmd=dailySpin") == 0; }));
  EXPECT_EQ(LastTold(), "cmd=dailySpin,data=0x08e807,errorcode=0");  // CommonLong 1000
  EXPECT_EQ(c->heartBeatOutCount, 0);
  EXPECT_FALSE(c->waitForHeartBeat);
}

// The zone's chip packs: a paid purchase is credited once, by its token; anything else is refused.
TEST_F(GameServiceClientTest, AChipPackPurchaseIsCreditedOncePerToken) {
  auto* c = MakeClient<GameServiceClient_quen>();
  ASSERT_TRUE(ConnectAndLogin(c, "buyer"));
  auto purchase = [&](const std::string& json, const std::string& signature) {
    int before = ToldCount();
    c->SendExMessage("purchase", Data([&](sfs::SFSObject& o) {
                                   o.PutUtfString("purchaseData", json);
                                   o.PutUtfString("dataSignature", signature);
                                 }).get(),
                     false);
    std::string answer;
    EXPECT_TRUE(RunUntil([&] {
      for (int i = before + 1; i <= ToldCount() && answer.empty(); ++i) {
        auto told = Eval<std::string>("return GameServiceClient.told[" + std::to_string(i) + "]");
        if (told.rfind("cmd=purchase,", 0) == 0) answer = told;
      }
      return !answer.empty();
    }));
    return answer;
  };
  auto data = [](const char* product, int state, const char* token) {
    return "{\"orderId\":\"GPA.1\",\"productId\":\"" + std::string(product) + "\",\"purchaseState\":" +
           std::to_string(state) + ",\"purchaseToken\":\"" + token + "\"}";
  };
  std::string paid = data("com.quen.casino.chips_small", 0, "token-1");
  EXPECT_EQ(purchase(paid, "c2lnbmF0dXJl"), "cmd=purchase,data=0x08d0860310e0d403,errorcode=0");  // +50,000: 60,000
  EXPECT_EQ(purchase(paid, "c2lnbmF0dXJl"), "cmd=purchase,data=0x10e0d403,errorcode=0") << "credited once";
  for (const std::string& refused : {data("com.quen.casino.chips_small", 4, "token-2"),  // not paid yet
                                     data("com.quen.casino.gems", 0, "token-3"), std::string("not json")}) {
    SCOPED_TRACE(refused);
    EXPECT_NE(purchase(refused, "c2lnbmF0dXJl").find("errorcode=400"), std::string::npos);
  }
  EXPECT_NE(purchase(data("com.quen.casino.chips_small", 0, "token-4"), "").find("errorcode=400"), std::string::npos)
      << "no signature";
}

TEST_F(GameServiceClientTest, HeartbeatAnswersKeepTheConnection) {
  auto* c = MakeClient<GameServiceClient_quen>();
  ASSERT_TRUE(ConnectAndLogin(c, "alice"));
  c->HEART_BEAT_INTERVAL = 1;
  c->HEART_BEAT_TIMEOUT_INTERVAL = 100;  // answers come in real time; let the wait outlast them
  ASSERT_TRUE(RunUntil([&] { return LastTold() == "cmd=hb,data=0x,errorcode=0"; }));
  EXPECT_FALSE(c->waitForHeartBeat);
  EXPECT_EQ(c->GetNetStatus(), NetStatus::IsLogined);
}

TEST_F(GameServiceClientTest, FailedConnectTellsTheScriptsTwice) {
  auto* c = MakeClient<GameServiceClient_quen>();
  log::Capture logs;
  uint16_t port = ClosedPort();
  c->ConnectToServer(0, "127.0.0.1", port, false);
  EXPECT_TRUE(logs.Contains("▲ [ SmartFox ], [connect to server...], [ip : 127.0.0.1, port : " + std::to_string(port) + "]"));
  ASSERT_TRUE(RunUntil([] { return LastTold() == "cmd=Connect,status=Failed"; }));
  Frames(10);
  // The connection event's two tables, and nothing else: the library's own log line about the
  // failure is no connection loss.
  ASSERT_EQ(ToldCount(), 2);
  EXPECT_EQ(Told(0), "cmd=Connect,reason=connection fail,status=Failed");
  EXPECT_TRUE(logs.Contains(log::Level::Warning, "▼ [ SmartFox ], [connect failed!], [ip : 127.0.0.1, port : " + std::to_string(port) + "]"));
  EXPECT_TRUE(c->smartFox);
  EXPECT_EQ(c->GetNetStatus(), NetStatus::IsConnectLost);
}

// A test build switches the library's debug output on: it shows every message, but never the
// session token nor the login's password hash.
TEST_F(GameServiceClientTest, TheDebugOutputOfATestBuildHidesTheTokenAndTheLoginHash) {
  auto* root = engine::GameObject::Create("Root")->AddComponent<MainController>();
  root->isTestBuild = true;
  auto* c = MakeClient<GameServiceClient_quen>();
  log::Capture logs;
  c->ConnectToServer(0, "127.0.0.1", Port(), false);
  ASSERT_TRUE(RunUntil([&] { return c->GetNetStatus() == NetStatus::IsConnected; }));
  c->RequestLogin("tess", "secret", "casino", nullptr);
  ASSERT_TRUE(RunUntil([&] { return c->GetNetStatus() == NetStatus::IsLogined; }));
  const std::string token = c->smartFox->SessionToken();
  ASSERT_FALSE(token.empty());
  const std::string hash = sfs::Md5Hex(token + "secret");
  size_t dumped = 0;
  for (const auto& line : logs.Lines()) {
    dumped += line.level == log::Level::Debug;
    EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(hash), std::string::npos) << line.text;
  }
  EXPECT_GE(dumped, 3u) << "the debug output was on";
}

TEST_F(GameServiceClientTest, LoginAndItsError) {
  auto* c = MakeClient<GameServiceClient_quen>();
  log::Capture logs;
  ASSERT_TRUE(ConnectAndLogin(c, "alice"));
  EXPECT_EQ(LastTold(), "cmd=Login,data=0x08904e,status=Success,userId=alice");  // CommonInteger 10000
  EXPECT_TRUE(logs.Contains("▼ [ SmartFox ], [login succeed!], [userId : alice, zone : casino]"));
  EXPECT_TRUE(c->heartBeatEnabled);

  auto* d = MakeClient<GameServiceClient_quen>("Other");
  d->ConnectToServer(0, "127.0.0.1", Port(), false);
  ASSERT_TRUE(RunUntil([&] { return d->GetNetStatus() == NetStatus::IsConnected; }));
  d->RequestLogin("banned7", "", "casino", nullptr);
  ASSERT_TRUE(RunUntil([&] { return LastTold().find("cmd=Login,errorMessage=") == 0; }));
  EXPECT_NE(LastTold().find("banned7 is not welcome"), std::string::npos) << LastTold();
  EXPECT_NE(LastTold().find("status=Failed"), std::string::npos);
  EXPECT_TRUE(logs.Contains(log::Level::Warning, "[ SmartFox ], OnSmartFoxLoginError: "));
  EXPECT_FALSE(d->smartFox) << "a login error tears the connection down";
  EXPECT_EQ(d->GetNetStatus(), NetStatus::IsConnectLost);
}

// Three answers, a logout and a login in one pump: the login is told during the pump,
// then the answers one per working frame (every second frame with fix-update).
TEST_F(GameServiceClientTest, QueuedEventsReachTheScriptsOnePerWorkingFrame) {
  for (bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "fix update" : "every frame");
    auto* c = FreshClient();
    const std::string name = fix ? "bob" : "carol";
    ASSERT_TRUE(ConnectAndLogin(c, name));
    if (fix) c->EnableFixUpdate();
    c->SendExMessage("burst", Data().get(), false);
    c->RequestLogoutOut();
    c->RequestLogin(name, "", "casino", nullptr);
    Settle();
    int before = ToldCount();
    std::vector<int> told_per_frame;
    for (int f = 0; f < 8; ++f) {
      Frame();
      told_per_frame.push_back(ToldCount() - before);
    }
    std::vector<std::string> lines;
    for (int i = before; i < ToldCount(); ++i) lines.push_back(Told(i));
    // The logout event carries no data object, so the scripts are not told of it.
    const std::vector<std::string> expected_lines = {"cmd=Login,data=0x08904e,status=Success,userId=" + name,
                                                     "cmd=burst1,data=0x0801,errorcode=0", "cmd=burst2,data=0x0802,errorcode=0",
                                                     "cmd=burst3,data=0x0803,errorcode=0"};
    EXPECT_EQ(lines, expected_lines);
    std::vector<int> expected = fix ? std::vector<int>{2, 2, 3, 3, 4, 4, 4, 4} : std::vector<int>{2, 3, 4, 4, 4, 4, 4, 4};
    EXPECT_EQ(told_per_frame, expected);
  }
}

TEST_F(GameServiceClientTest, EventsQueuedBeforeUnloadAreDeliveredAfterANewConnect) {
  auto* c = MakeClient<GameServiceClient_quen>();
  ASSERT_TRUE(ConnectAndLogin(c, "dave"));
  c->SendExMessage("burst", Data().get(), false);
  Settle();
  Frame();
  EXPECT_EQ(LastTold(), "cmd=burst1,data=0x0801,errorcode=0");
  ASSERT_EQ(c->messageList.size(), 2u);
  c->Unload();
  EXPECT_EQ(c->GetNetStatus(), NetStatus::IsConnectLost);
  c->ConnectToServer(0, "127.0.0.1", Port(), false);
  ASSERT_TRUE(WaitTold("cmd=burst3,data=0x0803,errorcode=0"));
  EXPECT_TRUE(WasTold("cmd=burst2,data=0x0802,errorcode=0"));
}

// The payload rules of extension commands, seen through the server's "echo" (which sends the
// "m", "i" and "msg" it received back) and its checks.
TEST_F(GameServiceClientTest, ExtensionPayloads) {
  auto* c = MakeClient<GameServiceClient_quen>();
  ASSERT_TRUE(ConnectAndLogin(c, "erin"));
  c->setZeroValuePara("echo", 1);
  c->setZeroValuePara("x", 3);
  EXPECT_EQ(c->m_zeroValueList.at("x"), 3);
  c->setZeroValuePara("dailySpin", 2);  // fixed names come first: still an integer message

  struct Case {
    const char* cmd;
    std::function<void(sfs::SFSObject&)> fill;
    const char* expected;
  };
  const Case cases[] = {
      // No "m" on a registered command: an empty payload, that is zero bytes; "msg" is removed.
      {"echo", [](sfs::SFSObject& o) { o.PutInt("i", 7); o.PutUtfString("msg", "hi"); }, "cmd=echo,data=0x,errorcode=0"},
      // An "m" of its own travels unchanged, even when it is no valid protobuf (decoding is the scripts').
      {"echo", [](sfs::SFSObject& o) { o.PutByteArray("m", {0xff, 0xff, 0x01}); }, "cmd=echo,data=0xffff01,errorcode=0"},
      // Unregistered and without "m": no payload at all, so the answer carries the server's empty one.
      {"publicmsg", [](sfs::SFSObject& o) { o.PutUtfString("msg", "hello"); },
       "cmd=publicmsg,data=0x,errorcode=404,errormsg=unknown command publicmsg"},
      // The server refuses a daily spin without "m"; the client fills it.
      {"dailySpin", {}, "cmd=dailySpin,data=0x08e807,errorcode=0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expected);
    c->SendExMessage(k.cmd, Data(k.fill).get(), false);
    ASSERT_TRUE(WaitTold(k.expected)) << LastTold();
  }
  EXPECT_EQ(Eval<std::string>("return GameServiceClient.told[#GameServiceClient.told - 3]"), "cmd=echo,data=0x,errorcode=0");
}

TEST_F(GameServiceClientTest, ExtensionPayloadsFromScripts) {
  auto* c = MakeClient<GameServiceClient_quen>();
  ASSERT_TRUE(ConnectAndLogin(c, "frank"));
  lua::LuaEnv::Get().Run(R"lua(
    local pb = require("pb")
    local o = CS.Sfs2X.Entities.Data.SFSObject.NewInstance()
    o:PutByteArray("m", "\8\42")
    o:PutInt("i", 3)
    CS.GameServiceClient_quen.Instance:SendExMessage("echo", o, false)
  )lua", "script");
  ASSERT_TRUE(WaitTold("cmd=echo,data=0x082a,errorcode=0"));
  lua::LuaEnv::Get().Run("CS.GameServiceClient_quen.Instance:RequestGetUserInfoByFacebookIds({1, 300})", "script");
  ASSERT_TRUE(WaitTold("cmd=getUserInfoByFacebookIds,data=0x0a0301ac02,errorcode=0"));
  // The library object: the same proxy each time; setting nil drops it.
  EXPECT_TRUE(Eval<bool>(R"lua(
    local c = CS.GameServiceClient_quen.Instance
    local s = c.smartFox
    assert(s == c.smartFox and s.IsConnected and s.CurrentZone == "casino" and not s.IsConnecting)
    c.smartFox = nil
    return c.smartFox == nil and c.NetStatus == CS.NetStatus.IsConnectLost
  )lua"));
  EXPECT_FALSE(c->smartFox);
}

TEST_F(GameServiceClientTest, RoomEventsVariablesAndQueries) {
  auto* c = MakeClient<GameServiceClient_quen>();
  ASSERT_TRUE(ConnectAndLogin(c, "gina"));
  EXPECT_EQ(c->GetRoomInfo().type(), LUA_TTABLE);
  c->SendExMessage("joinSlotsRoom", Data().get(), false);
  ASSERT_TRUE(WaitTold("cmd=RoomJoin,data={roomName=SlotRoom1},errorcode=0"));
  ASSERT_TRUE(c->m_lastJoinedRoom);
  ASSERT_TRUE(WaitTold("cmd=joinSlotsRoom,data=0x,errorcode=0"));

  log::Capture logs;
  lua::LuaEnv::Get().Run(R"lua(
    local c = CS.GameServiceClient_quen.Instance
    local function flat(t)
      local keys = {}
      for k in pairs(t) do keys[#keys + 1] = k end
      table.sort(keys)
      local parts = {}
      for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. tostring(t[k]) end
      return table.concat(parts, ",")
    end
    queried = {
      me = flat(c:GetUserInfoById("gina")),
      player = flat(c:GetPlayerInfoById(c:GetPlayerId())),
      nobody = flat(c:GetUserInfoById("nobody")),
      room = flat(c:GetRoomInfo()),
      ids = flat(c:GetAllPlayerIdInRoom()),
      vars = flat(c:GetRoomVariable({"jackpot", "reels", "open", "theme", "missing"})),
    }
  )lua", "queries");
  const std::string me = "chips=10000.0,fbIconUrl=https://graph.example/gina/picture,icon=2,name=Player gina,playerId=1,userId=gina,vipLevel=1";
  EXPECT_EQ(Eval<std::string>("return queried.me"), me);
  EXPECT_EQ(Eval<std::string>("return queried.player"), me);
  EXPECT_EQ(Eval<std::string>("return queried.nobody"), "");
  EXPECT_EQ(Eval<std::string>("return queried.ids"), "1=1");
  EXPECT_EQ(Eval<std::string>("return queried.vars"), "jackpot=125000.5,open=true,reels=5,theme=fruit");
  std::string room_id = std::to_string(c->m_lastJoinedRoom->Id());
  EXPECT_EQ(Eval<std::string>("return queried.room"), "Id=" + room_id + ",Name=SlotRoom1,groupId=slots");
  EXPECT_TRUE(logs.Contains("▼ [ SmartFox ] [ GetRoomInfo ] Id = " + room_id + "; Name = SlotRoom1; groupId = slots"));

  // A room variable change, then the same after a failed join has cleared the joined room: dropped.
  auto jackpot = Data([](sfs::SFSObject& o) { o.PutDouble("value", 7.5); });
  c->SendExMessage("setJackpot", jackpot.get(), true);
  ASSERT_TRUE(WaitTold("cmd=OnRoomVariablesUpdate,data={jackpot=7.5},errorcode=0"));
  c->smartFox->Send(sfs::JoinRoomRequest("SlotRoom1"));
  ASSERT_TRUE(RunUntil([&] { return !c->m_lastJoinedRoom; }));
  sfs::RoomPtr room = c->smartFox->GetRoomByName("SlotRoom1");
  auto again = Data([](sfs::SFSObject& o) { o.PutDouble("value", 9.5); });
  c->smartFox->Send(sfs::ExtensionRequest("setJackpot", again->data, room));
  ASSERT_TRUE(WaitTold("cmd=setJackpot,data=0x,errorcode=0"));
  EXPECT_FALSE(WasTold("cmd=OnRoomVariablesUpdate,data={jackpot=9.5},errorcode=0"));
  EXPECT_EQ(c->GetRoomInfo().type(), LUA_TTABLE);
}

// Variable names keep their NUL bytes on the way to the scripts: "v\0x" and "v" are two keys.
TEST_F(GameServiceClientTest, VariableNamesWithNulBytesStayApart) {
  using namespace std::string_literals;
  auto* c = MakeClient<GameServiceClient_quen>();
  ASSERT_TRUE(ConnectAndLogin(c, "nelly"));
  c->smartFox->Send(sfs::SetUserVariablesRequest({sfs::Variable::Int("v\0x"s, 1), sfs::Variable::Int("v", 2)}));
  EXPECT_TRUE(WaitTold("cmd=UserUpdate,data={IsItMe=true,userId=nelly,v=2,v\0x=1},errorcode=0"s));
}

// Two players in one slot room: entering, variables, chat, standing up and sitting down, leaving.
TEST_F(GameServiceClientTest, RoomEventTables) {
  auto* a = MakeClient<GameServiceClient_quen>("A");
  auto* b = MakeClient<GameServiceClient_quen>("B");
  ASSERT_TRUE(ConnectAndLogin(a, "hank"));
  ASSERT_TRUE(ConnectAndLogin(b, "iris"));
  a->SendExMessage("joinSlotsRoom", Data().get(), false);
  ASSERT_TRUE(WaitTold("cmd=RoomJoin,data={roomName=SlotRoom1},errorcode=0"));
  b->SendExMessage("joinSlotsRoom", Data().get(), false);
  ASSERT_TRUE(WaitTold("cmd=UserEnterRoom,data={IsItMe=false,playerId=2,roomName=SlotRoom1,userId=iris},errorcode=0"));
  ASSERT_TRUE(RunUntil([&] { return b->m_lastJoinedRoom != nullptr; }));

  auto spin = Data([](sfs::SFSObject& o) { o.PutByteArray("m", {0x08, 0x0a}); });  // a bet of 10
  a->SendExMessage("spin", spin.get(), true);
  ASSERT_TRUE(WaitTold("cmd=spin,data=0x08f6ffffffffffffffff0110864e,errorcode=0"));  // -10, 9990
  ASSERT_TRUE(WaitTold("cmd=UserUpdate,data={IsItMe=true,cp=9990.0,userId=hank},errorcode=0"));
  ASSERT_TRUE(WaitTold("cmd=UserUpdate,data={IsItMe=false,cp=9990.0,userId=hank},errorcode=0"));

  auto chat = Data([](sfs::SFSObject& o) { o.PutUtfString("msg", "hello"); });
  log::Capture logs;
  a->SendExMessage("publicmsg", chat.get(), true);
  ASSERT_TRUE(WaitTold("cmd=PublicMessage,data={message=hello,sender=hank},errorcode=0"));
  EXPECT_TRUE(logs.Contains("------------------ Send Msg hello"));
  EXPECT_TRUE(logs.Contains("-------------- OnPublic Messgag"));

  b->StandUp();
  ASSERT_TRUE(WaitTold("cmd=UserStandUp,data={userId=iris},errorcode=0"));
  EXPECT_TRUE(logs.Contains("▲ [ SmartFox ], [ send extension command ], [ name : UserStandUp ]"));
  b->SitDown();
  ASSERT_TRUE(WaitTold("cmd=UserSitDown,data={playerId=2,userId=iris},errorcode=0"));
  b->RequestLeaveRoom();
  ASSERT_TRUE(WaitTold("cmd=UserExitRoom,data={IsItMe=false,roomName=SlotRoom1,userId=iris},errorcode=0"));
  EXPECT_TRUE(b->m_lastJoinedRoom) << "leaving does not forget the room";
}

TEST_F(GameServiceClientTest, ConnectionDrops) {
  auto* c = MakeClient<GameServiceClient_quen>();
  ASSERT_TRUE(ConnectAndLogin(c, "mute4"));
  // One unanswered heartbeat is enough when a script says so.
  c->HEART_BEAT_OUT_TIMES = 1;
  c->HEART_BEAT_INTERVAL = 1;
  c->HEART_BEAT_TIMEOUT_INTERVAL = 0.5;  // a wait longer than the interval would restart with every heartbeat
  ASSERT_TRUE(WaitTold("cmd=Connect,reason=hb-timeout,status=Failed"));
  EXPECT_TRUE(c->smartFox);

  // A chat message while disconnected: the library refuses it, which is a poor connection.
  ASSERT_TRUE(ConnectAndLogin(c, "jack"));
  c->DisconnectedFromServer();
  ASSERT_TRUE(RunUntil([&] { return !c->smartFox->IsConnected(); }));
  c->SendRoomChatMessage("hi", nullptr);
  ASSERT_TRUE(WaitTold("cmd=Connect,reason=poor connection,status=Failed"));
  EXPECT_FALSE(c->heartBeatEnabled);

  // Connecting again while connected: the old connection is closed first, and its leave and
  // logout requests find it closed.
  ASSERT_TRUE(ConnectAndLogin(c, "kate"));
  auto old = c->smartFox;
  log::Capture logs;
  c->ConnectToServer(0, "127.0.0.1", Port(), false);
  EXPECT_NE(c->smartFox, old);
  EXPECT_FALSE(old->IsConnected());
  EXPECT_TRUE(logs.Contains(GameServiceClient_quen::TAG + "OnSendMsgError cmd = logout, reason = Connect Invalid for SendMessage!!"));
  ASSERT_TRUE(WaitTold("cmd=Connect,status=Success"));
}

// A script plays a session the way the game does, decoding answers with the "pb" module.
TEST_F(GameServiceClientTest, AScriptLogsInJoinsAndSpins) {
  MakeClient<GameServiceClient_quen>();
  auto read = [](const std::string& path) {
    std::ifstream in(std::string(QUEN_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  lua_State* L = lua::LuaEnv::Get().L();
  std::string proto = read("src/net/proto/common.proto");
  lua_pushlstring(L, proto.data(), proto.size());
  lua_setglobal(L, "proto_text");
  lua_pushinteger(L, Port());
  lua_setglobal(L, "port");
  lua_pushstring(L, "leo");
  lua_setglobal(L, "user_name");
  lua::LuaEnv::Get().Run(read("tests/net/scripts/spin_client.lua"), "spin_client");
  ASSERT_TRUE(RunUntil([] { return Eval<bool>("return result.done == true"); }));
  EXPECT_EQ(Eval<lua_Integer>("return result.chips"), 10000);
  EXPECT_EQ(Eval<std::string>("return result.room"), "SlotRoom1");
  EXPECT_EQ(Eval<std::string>("return table.concat(result.spins, ' ')"), "-25/9975 -25/9950 50/10000");
}

TEST_F(GameServiceClientTest, IconRoundsHalvesToEven) {
  const std::pair<double, const char*> cases[] = {{2.5, "2"}, {3.5, "4"}, {1.4, "1"}, {1.6, "2"}, {-0.5, "0"}, {-1.5, "-2"}, {0, "0"}};
  for (auto [in, out] : cases) EXPECT_EQ(RoundedIconText(in), out) << in;
}

TEST_F(GameServiceClientTest, EventsLackingWhatTheirHandlerReadsAreDropped) {
  auto* c = MakeClient<GameServiceClient_quen>();
  c->ConnectToServer(0, "127.0.0.1", Port(), false);
  ASSERT_TRUE(WaitTold("cmd=Connect,status=Success"));
  log::Capture logs;
  for (int kind : {1, 2, 3, 4, 6, 7, 8, 10}) {
    sfs::Event empty(sfs::EventType::UserVariablesUpdate);
    c->dispatchMessage(kind, empty);
  }
  EXPECT_EQ(ToldCount(), 1);
  EXPECT_GE(logs.Count(sfs::EventTypeName(sfs::EventType::UserVariablesUpdate)), 6u);
  // An extension response without a data object clears the wait and tells nothing.
  c->waitForHeartBeat = true;
  c->heartBeatOutCount = 3;
  c->dispatchMessage(0, sfs::Event(sfs::EventType::ExtensionResponse));
  EXPECT_FALSE(c->waitForHeartBeat);
  EXPECT_EQ(c->heartBeatOutCount, 0);
  EXPECT_EQ(ToldCount(), 1);
}

TEST_F(GameServiceClientTest, SendsWhileDisconnectedAreLoggedAndRefused) {
  auto* c = MakeClient<GameServiceClient_quen>();
  log::Capture logs;
  EXPECT_FALSE(c->SendMessage(sfs::LogoutRequest(), "logout", 5));
  EXPECT_TRUE(logs.Contains(GameServiceClient_quen::TAG + "OnSendMsgError cmd = logout, reason = Connect Invalid for SendMessage!!"));
  c->RequestHeartBeat();
  EXPECT_TRUE(logs.Contains(GameServiceClient_quen::TAG + "OnSendMsgError cmd = hb, reason = Connect Invalid for SendMessage!!"));
}

TEST_F(GameServiceClientTest, AMissingScriptFunctionIsLoggedNotThrown) {
  lua::LuaEnv::Get().Run("GameServiceClient = {}", "no-callback");
  auto* c = MakeClient<GameServiceClient_quen>();
  log::Capture logs;
  c->ConnectToServer(0, "127.0.0.1", Port(), false);
  ASSERT_TRUE(RunUntil([&] { return c->GetNetStatus() == NetStatus::IsConnected && logs.Contains("no such function OnReceiveReponse"); }));
}

}  // namespace
}  // namespace quen::net::testing
