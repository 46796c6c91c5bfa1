// Conformance with a real peer: the official SmartFoxServer 2X JavaScript client (npm
// "sfs2x-api", over WebSocket) plays scenario.js against our development server, and our C++
// client plays the same scenario over TCP.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "tests/support/loopback.h"

namespace quen::sfs {
namespace {

namespace fs = std::filesystem;
using testing::Recorder;

const fs::path kPeerDir = fs::path(QUEN_SOURCE_DIR) / "tests" / "peer";

// Runs a shell command, returning its exit status and everything it printed.
std::pair<int, std::string> RunShell(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "cannot start: " + command};
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(Peer, OfficialJavaScriptClientPlaysTheScenarioOverWebSocket) {
  if (RunShell("node --version").first != 0) GTEST_SKIP() << "Node.js is not installed";
  if (!fs::exists(kPeerDir / "node_modules" / "sfs2x-api") || !fs::exists(kPeerDir / "node_modules" / "ws")) {
    auto [rc, out] = RunShell(fmt::format("cd {} && npm install --no-audit --no-fund", Quoted(kPeerDir)));
    ASSERT_EQ(rc, 0) << "npm install failed:\n" << out;
  }
  // The zone grants resumption, which the JavaScript client cannot use: its user must still go
  // when its socket closes.
  devserver::DevServer server(testing::CasinoConfig(30));
  server.Start();
  ASSERT_NE(server.WsPort(), 0);
  auto [rc, out] = RunShell(fmt::format("node {} 127.0.0.1 {}", Quoted(kPeerDir / "scenario.js"), server.WsPort()));
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("PASS"), std::string::npos) << out;
}

// The same steps as scenario.js, by our client over TCP.
TEST(Peer, OurClientPlaysTheScenarioOverTcp) {
  devserver::DevServer server(testing::CasinoConfig());
  server.Start();
  Recorder alice(SmartFox::Create()), bob(SmartFox::Create());
  for (auto [r, name] : {std::pair{&alice, "cppalice"}, std::pair{&bob, "cppbob"}}) {
    (*r)->Connect("127.0.0.1", server.TcpPort());
    const Event* c = r->WaitFor(EventType::Connection);
    ASSERT_TRUE(c && c->GetBool("success"));
    auto params = SFSObject::New();
    params->PutUtfString("device", "cpp");
    (*r)->Send(LoginRequest(name, "", "casino", params));
    const Event* login = r->WaitFor(EventType::Login);
    ASSERT_TRUE(login);
    EXPECT_EQ(*login->GetObject("data")->GetUtfString("welcome"), std::string("Welcome, ") + name);
  }

  alice->Send(JoinRoomRequest("SlotRoom1"));
  const Event* join = alice.WaitFor(EventType::RoomJoin);
  ASSERT_TRUE(join);
  RoomPtr room = join->GetRoom("room");
  EXPECT_EQ(room->GetVariable("jackpot")->GetDoubleValue(), 125000.5);
  EXPECT_EQ(alice->MySelf()->PlayerIdIn(*room), 1);
  bob->Send(JoinRoomRequest("SlotRoom1", "", std::nullopt, true));
  ASSERT_TRUE(bob.WaitFor(EventType::RoomJoin));
  ASSERT_TRUE(alice.WaitFor(EventType::UserEnterRoom));
  EXPECT_TRUE(bob->MySelf()->IsSpectatorInRoom(*bob->LastJoinedRoom()));

  auto out = SFSObject::New();
  out->PutByteArray("m", {'p', 'a', 'y'});
  out->PutInt("i", 41);
  alice->Send(ExtensionRequest("echo", out));
  const Event* echo = alice.WaitFor(EventType::ExtensionResponse);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->GetObject("params")->GetInt("i"), 41);
  alice->Send(ExtensionRequest("spin", out, room));
  const Event* spin = alice.WaitFor(EventType::ExtensionResponse);
  ASSERT_TRUE(spin);
  EXPECT_EQ(spin->GetRoom("room"), room);

  auto extra = SFSObject::New();
  extra->PutInt("emoji", 3);
  alice->Send(PublicMessageRequest("hello table", extra));
  const Event* pm = bob.WaitFor(EventType::PublicMessage);
  ASSERT_TRUE(pm);
  EXPECT_EQ(pm->GetString("message"), "hello table");

  alice->Send(SetUserVariablesRequest({Variable::Double("cp", 5.5)}));
  const Event* uv = bob.WaitFor(EventType::UserVariablesUpdate);
  ASSERT_TRUE(uv);
  EXPECT_EQ(uv->GetUser("user")->GetVariable("cp")->GetDoubleValue(), 5.5);
  alice->Send(SetRoomVariablesRequest({Variable::Int("round", 7)}));
  const Event* rv = bob.WaitFor(EventType::RoomVariablesUpdate);
  ASSERT_TRUE(rv);
  EXPECT_EQ(rv->GetRoom("room")->GetVariable("round")->GetIntValue(), 7);

  bob->Send(SpectatorToPlayerRequest());
  const Event* sp = bob.WaitFor(EventType::SpectatorToPlayer);
  ASSERT_TRUE(sp);
  EXPECT_EQ(sp->GetInt("playerId"), 2);
  bob->Send(PlayerToSpectatorRequest());
  ASSERT_TRUE(bob.WaitFor(EventType::PlayerToSpectator));
  EXPECT_TRUE(bob->MySelf()->IsSpectatorInRoom(*bob->LastJoinedRoom()));

  bob->Send(LeaveRoomRequest());
  ASSERT_TRUE(alice.WaitFor(EventType::UserExitRoom));
  alice->Send(LogoutRequest());
  const Event* lo = alice.WaitFor(EventType::Logout);
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->GetString("zone"), "casino");
}

}  // namespace
}  // namespace quen::sfs
