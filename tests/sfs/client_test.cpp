#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "platform/sfs/packet.h"
#include "platform/sfs/protocol.h"
#include "tests/support/loopback.h"

namespace quen::sfs {
namespace {

using namespace std::chrono_literals;
using testing::ConnectAndLogin;
using testing::Recorder;

class ClientTest : public ::testing::Test {
 protected:
  void StartServer(int reconnection_seconds = 0) {
    server_ = std::make_unique<devserver::DevServer>(testing::CasinoConfig(reconnection_seconds));
    server_->Start();
  }
  void SetUp() override { StartServer(); }
  uint16_t Port() const { return server_->TcpPort(); }

  std::unique_ptr<devserver::DevServer> server_;
};

TEST_F(ClientTest, ConnectLoginJoinAndExtensionRequests) {
  Recorder a(SmartFox::Create());
  EXPECT_FALSE(a->IsConnected());
  a->Connect("127.0.0.1", Port());
  EXPECT_TRUE(a->IsConnecting());
  const Event* c = a.WaitFor(EventType::Connection);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->GetBool("success"));
  EXPECT_TRUE(a->IsConnected());
  EXPECT_FALSE(a->IsConnecting());
  EXPECT_EQ(a.Count(EventType::Handshake), 1u);
  EXPECT_EQ(a->SessionToken().size(), 32u);

  auto login_params = SFSObject::New();
  login_params->PutUtfString("device", "test");
  ASSERT_TRUE(a->Send(LoginRequest("alice", "", "casino", login_params)));
  const Event* login = a.WaitFor(EventType::Login);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->GetUser("user")->Name(), "alice");
  EXPECT_TRUE(login->GetUser("user")->IsItMe());
  EXPECT_EQ(login->GetString("zone"), "casino");
  ASSERT_TRUE(login->GetObject("data"));
  EXPECT_EQ(*login->GetObject("data")->GetUtfString("welcome"), "Welcome, alice");
  EXPECT_TRUE(login->GetObject("data")->GetByteArray("m"));
  EXPECT_EQ(a->CurrentZone(), "casino");
  EXPECT_EQ(a->MySelf()->Name(), "alice");
  EXPECT_EQ(a->RoomList().size(), 2u);

  // Zone-level extension: the answer carries the bytes and the integer back.
  auto params = SFSObject::New();
  params->PutByteArray("m", {1, 2, 3, 0, 255});
  params->PutInt("i", 77);
  ASSERT_TRUE(a->Send(ExtensionRequest("echo", params)));
  const Event* echo = a.WaitFor(EventType::ExtensionResponse);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->GetString("cmd"), "echo");
  EXPECT_EQ(*echo->GetObject("params")->GetByteArray("m"), (Bytes{1, 2, 3, 0, 255}));
  EXPECT_EQ(echo->GetObject("params")->GetInt("i"), 77);
  EXPECT_FALSE(echo->GetRoom("room"));

  ASSERT_TRUE(a->Send(JoinRoomRequest("SlotRoom1")));
  const Event* join = a.WaitFor(EventType::RoomJoin);
  ASSERT_TRUE(join);
  RoomPtr room = join->GetRoom("room");
  EXPECT_EQ(room->Name(), "SlotRoom1");
  EXPECT_EQ(room->GroupId(), "slots");
  EXPECT_TRUE(room->is_game);
  EXPECT_EQ(a->LastJoinedRoom(), room);
  EXPECT_EQ(room->GetVariable("jackpot")->GetDoubleValue(), 125000.5);
  EXPECT_EQ(room->GetVariable("reels")->GetIntValue(), 5);
  EXPECT_EQ(room->GetVariable("open")->GetBoolValue(), true);
  EXPECT_EQ(*room->GetVariable("theme")->GetStringValue(), "fruit");
  EXPECT_EQ(a->MySelf()->PlayerId(), 1);
  EXPECT_EQ(room->PlayerList().size(), 1u);
  // The login handler set these; they travel with the user list.
  EXPECT_EQ(*a->MySelf()->GetVariable("n")->GetStringValue(), "alice");

  // Room-level extension: the response names the room.
  ASSERT_TRUE(a->Send(ExtensionRequest("spin", params, room)));
  const Event* spin = a.WaitFor(EventType::ExtensionResponse);
  ASSERT_TRUE(spin);
  EXPECT_EQ(spin->GetString("cmd"), "spin");
  EXPECT_EQ(spin->GetRoom("room"), room);

  // An unknown command is answered with an error code and text.
  ASSERT_TRUE(a->Send(ExtensionRequest("nope")));
  const Event* nope = a.WaitFor(EventType::ExtensionResponse);
  ASSERT_TRUE(nope);
  EXPECT_EQ(nope->GetObject("params")->GetInt("c"), 404);
  EXPECT_EQ(*nope->GetObject("params")->GetUtfString("e"), "unknown command nope");

  ASSERT_TRUE(a->Send(LogoutRequest()));
  const Event* out = a.WaitFor(EventType::Logout);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetString("zone"), "casino");
  EXPECT_EQ(a->CurrentZone(), "");
  EXPECT_TRUE(a->IsConnected());  // a logout keeps the connection
  EXPECT_FALSE(a->LastJoinedRoom());
}

TEST_F(ClientTest, RoomEventsBetweenTwoUsers) {
  Recorder a(SmartFox::Create()), b(SmartFox::Create());
  ConnectAndLogin(a, Port(), "alice");
  ConnectAndLogin(b, Port(), "bob");
  a->Send(JoinRoomRequest("SlotRoom1"));
  ASSERT_TRUE(a.WaitFor(EventType::RoomJoin));
  b->Send(JoinRoomRequest("SlotRoom1", "", std::nullopt, true));  // as a spectator
  const Event* bj = b.WaitFor(EventType::RoomJoin);
  ASSERT_TRUE(bj);
  RoomPtr room_b = bj->GetRoom("room");
  EXPECT_EQ(b->MySelf()->PlayerId(), -1);
  EXPECT_EQ(room_b->UserList().size(), 2u);
  EXPECT_EQ(room_b->GetUserByName("alice")->PlayerIdIn(*room_b), 1);

  const Event* enter = a.WaitFor(EventType::UserEnterRoom);
  ASSERT_TRUE(enter);
  EXPECT_EQ(enter->GetUser("user")->Name(), "bob");
  EXPECT_FALSE(enter->GetUser("user")->IsItMe());
  RoomPtr room_a = a->LastJoinedRoom();
  EXPECT_EQ(enter->GetUser("user")->PlayerIdIn(*room_a), -1);

  // Public message with parameters reaches both, the sender included.
  auto extra = SFSObject::New();
  extra->PutInt("emoji", 3);
  ASSERT_TRUE(b->Send(PublicMessageRequest("hello table", extra)));
  for (Recorder* r : {&a, &b}) {
    const Event* msg = r->WaitFor(EventType::PublicMessage);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->GetString("message"), "hello table");
    EXPECT_EQ(msg->GetUser("sender")->Name(), "bob");
    EXPECT_EQ(msg->GetObject("data")->GetInt("emoji"), 3);
  }

  // User variables: everyone in the room learns the changed names.
  ASSERT_TRUE(b->Send(SetUserVariablesRequest({Variable::Double("cp", 99.5), Variable::String("fbic", "http://x/y.png")})));
  const Event* uv = a.WaitFor(EventType::UserVariablesUpdate);
  ASSERT_TRUE(uv);
  EXPECT_EQ(uv->GetUser("user")->Name(), "bob");
  auto changed = uv->GetStringList("changedVars");
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<std::string>{"cp", "fbic"}));
  EXPECT_EQ(uv->GetUser("user")->GetVariable("cp")->GetDoubleValue(), 99.5);
  ASSERT_TRUE(b.WaitFor(EventType::UserVariablesUpdate));

  // Room variables from a member.
  ASSERT_TRUE(a->Send(SetRoomVariablesRequest({Variable::Int("round", 3)})));
  for (Recorder* r : {&a, &b}) {
    const Event* rv = r->WaitFor(EventType::RoomVariablesUpdate);
    ASSERT_TRUE(rv);
    EXPECT_EQ(rv->GetStringList("changedVars"), std::vector<std::string>{"round"});
    EXPECT_EQ(rv->GetRoom("room")->GetVariable("round")->GetIntValue(), 3);
  }

  // Spectator to player and back, seen by both.
  ASSERT_TRUE(b->Send(SpectatorToPlayerRequest()));
  for (Recorder* r : {&a, &b}) {
    const Event* sp = r->WaitFor(EventType::SpectatorToPlayer);
    ASSERT_TRUE(sp);
    EXPECT_EQ(sp->GetUser("user")->Name(), "bob");
    EXPECT_EQ(sp->GetInt("playerId"), 2);
  }
  EXPECT_EQ(b->MySelf()->PlayerId(), 2);
  EXPECT_EQ(room_a->PlayerList().size(), 2u);
  ASSERT_TRUE(b->Send(PlayerToSpectatorRequest()));
  const Event* ps = a.WaitFor(EventType::PlayerToSpectator);
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->GetUser("user")->PlayerIdIn(*room_a), -1);
  ASSERT_TRUE(b.WaitFor(EventType::PlayerToSpectator));

  // A non-member cannot switch: the error event carries the server's reason.
  Recorder c(SmartFox::Create());
  ConnectAndLogin(c, Port(), "carol");
  c->Send(SpectatorToPlayerRequest(c->GetRoomByName("SlotRoom1")));
  const Event* err = c.WaitFor(EventType::SpectatorToPlayerError);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->GetString("errorMessage"), "Switch user error; you are not joined in Room SlotRoom1");

  // Leaving is seen by the other member.
  ASSERT_TRUE(b->Send(LeaveRoomRequest()));
  const Event* exit = a.WaitFor(EventType::UserExitRoom);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->GetUser("user")->Name(), "bob");
  EXPECT_EQ(room_a->UserList().size(), 1u);
  ASSERT_TRUE(b.WaitFor(EventType::UserExitRoom));
  EXPECT_FALSE(b->LastJoinedRoom());
}

TEST_F(ClientTest, JoinAndLoginErrors) {
  Recorder a(SmartFox::Create());
  a->Connect("127.0.0.1", Port());
  ASSERT_TRUE(a.WaitFor(EventType::Connection));
  struct Case {
    std::string user, zone, expect;
  };
  for (const auto& c : std::vector<Case>{{"alice", "nozone", "Requested Zone nozone does not exist"},
                                         {"banned7", "casino", "user banned7 is not welcome"}}) {
    a->Send(LoginRequest(c.user, "", c.zone));
    const Event* e = a.WaitFor(EventType::LoginError);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetString("errorMessage"), c.expect);
  }
  a->Send(LoginRequest("alice", "", "casino"));
  ASSERT_TRUE(a.WaitFor(EventType::Login));
  Recorder twin(SmartFox::Create());
  twin->Connect("127.0.0.1", Port());
  ASSERT_TRUE(twin.WaitFor(EventType::Connection));
  twin->Send(LoginRequest("alice", "", "casino"));
  const Event* dup = twin.WaitFor(EventType::LoginError);
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->GetString("errorMessage"), "User alice is already logged in Zone casino");

  a->Send(JoinRoomRequest("NoSuchRoom"));
  const Event* missing = a.WaitFor(EventType::RoomJoinError);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->GetString("errorMessage"), "Requested Room does not exist");
}

TEST_F(ClientTest, LargePayloadsAreCompressedBothWays) {
  Recorder a(SmartFox::Create());
  ConnectAndLogin(a, Port(), "alice");
  EXPECT_EQ(a->CompressionThreshold(), 1024u);
  for (size_t size : {1000, 5000, 200000}) {
    auto params = SFSObject::New();
    params->PutByteArray("m", testing::Pattern(size));
    ASSERT_TRUE(a->Send(ExtensionRequest("echo", params)));
    const Event* echo = a.WaitFor(EventType::ExtensionResponse);
    ASSERT_TRUE(echo);
    EXPECT_EQ(*echo->GetObject("params")->GetByteArray("m"), testing::Pattern(size)) << size;
  }
}

TEST_F(ClientTest, RequestsWhileDisconnectedAreRefusedWithAWarning) {
  Recorder a(SmartFox::Create());
  EXPECT_FALSE(a->Send(ExtensionRequest("hb")));
  EXPECT_FALSE(a->Send(LoginRequest("alice", "", "casino")));
  EXPECT_TRUE(a.logs.empty());  // log events wait for the pump
  a.PumpFor(10ms);
  EXPECT_TRUE(a.Logged(LogLevel::Warning, "You are not connected. Request cannot be sent: ExtensionRequest"));
  EXPECT_TRUE(a.Logged(LogLevel::Warning, "You are not connected. Request cannot be sent: LoginRequest"));
  EXPECT_EQ(a.Count(LogCause::NotConnected), 2u);

  ConnectAndLogin(a, Port(), "alice");
  a->Disconnect();
  EXPECT_FALSE(a->IsConnected());
  EXPECT_FALSE(a->Send(PublicMessageRequest("hi")));
  const Event* lost = a.WaitFor(EventType::ConnectionLost);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->GetString("reason"), "manual");
  EXPECT_EQ(a->CurrentZone(), "");
  EXPECT_TRUE(a.Logged(LogLevel::Warning, "Request cannot be sent: PublicMessageRequest"));

  // An invalid request names its fault; nothing is sent.
  ConnectAndLogin(a, Port(), "alice");
  a.logs.clear();
  EXPECT_FALSE(a->Send(PublicMessageRequest("hi")));  // no room joined
  a.PumpFor(10ms);
  EXPECT_TRUE(a.Logged(LogLevel::Warning, "PublicMessageRequest"));
  EXPECT_EQ(a.Count(LogCause::NotConnected), 0u) << "refused for its own fault, not for the connection";
}

TEST_F(ClientTest, ListenersMayTearTheClientDownWhileBeingCalled) {
  auto client = SmartFox::Create();
  std::weak_ptr<SmartFox> weak = client;
  bool called = false;
  client->AddEventListener(EventType::Connection, [&](const Event&) {
    called = true;
    client->RemoveAllEventListeners();
    client.reset();  // the owner drops the library object inside its own listener
  });
  client->Connect("127.0.0.1", Port());
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!called && std::chrono::steady_clock::now() < deadline) {
    if (auto alive = weak.lock()) alive->ProcessEvents();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(called);
  EXPECT_TRUE(weak.expired());
}

// ---- peers that misbehave ----

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts one connection and runs `script` on it in a thread.
class FakePeer {
 public:
  explicit FakePeer(std::function<void(tcp::socket&)> script) : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, script = std::move(script)] {
      boost::system::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (!ec) script(s);
    });
  }
  ~FakePeer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

  static void Handshake(tcp::socket& s) {
    uint8_t buf[512];
    boost::system::error_code ec;
    s.read_some(asio::buffer(buf), ec);  // the client's handshake (small, one read on loopback)
    Message m{0, protocol::kHandshake, SFSObject::New()};
    m.params->PutUtfString("tk", "0123456789abcdef0123456789abcdef");
    m.params->PutInt("ct", 1024);
    m.params->PutInt("ms", 1000000);
    asio::write(s, asio::buffer(EncodePacket(m)), ec);
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(ClientPeers, APeerThatClosesInTheMiddleOfAPacket) {
  FakePeer peer([](tcp::socket& s) {
    FakePeer::Handshake(s);
    Message m{1, 13, SFSObject::New()};
    m.params->PutUtfString("c", "half");
    m.params->PutByteArray("p", testing::Pattern(500));
    Bytes packet = EncodePacket(m);
    boost::system::error_code ec;
    asio::write(s, asio::buffer(packet.data(), packet.size() / 2), ec);
    std::this_thread::sleep_for(50ms);
    s.close(ec);
  });
  Recorder a(SmartFox::Create());
  a->Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(a.WaitFor(EventType::Connection));
  const Event* lost = a.WaitFor(EventType::ConnectionLost);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->GetString("reason"), "unknown");
  EXPECT_EQ(a.Count(EventType::ExtensionResponse), 0u);
  EXPECT_FALSE(a->IsConnected());
}

TEST(ClientPeers, APeerThatSendsGarbage) {
  FakePeer peer([](tcp::socket& s) {
    FakePeer::Handshake(s);
    const uint8_t garbage[] = {0x80, 0x00, 0x04, 0x12, 0x00, 0x05, 0xEE};  // declares 5 keys, has none
    boost::system::error_code ec;
    asio::write(s, asio::buffer(garbage), ec);
    uint8_t buf[64];
    s.read_some(asio::buffer(buf), ec);  // wait for the client to hang up
  });
  Recorder a(SmartFox::Create());
  a->Connect("127.0.0.1", peer.Port());
  ASSERT_TRUE(a.WaitFor(EventType::Connection));
  ASSERT_TRUE(a.WaitFor(EventType::ConnectionLost));
  EXPECT_TRUE(a.Logged(LogLevel::Error, "General error reading data from socket"));
  EXPECT_EQ(a.Count(LogCause::ReadError), 1u);
}

TEST(ClientPeers, AServerThatStopsAnswering) {
  FakePeer peer([](tcp::socket& s) {
    uint8_t buf[512];
    boost::system::error_code ec;
    s.read_some(asio::buffer(buf), ec);  // reads the handshake and never answers
    std::this_thread::sleep_for(1s);
  });
  ClientSettings settings;
  settings.connect_timeout = 300ms;
  Recorder a(SmartFox::Create(settings));
  a->Connect("127.0.0.1", peer.Port());
  const Event* c = a.WaitFor(EventType::Connection, 3s);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->GetBool("success"));
  EXPECT_NE(c->GetString("errorMessage").find("did not answer"), std::string::npos) << c->GetString("errorMessage");
  EXPECT_TRUE(a.Logged(LogLevel::Error, "Connection error"));
  EXPECT_EQ(a.Count(LogCause::None), a.logs.size()) << "a failed connect is its event, not a cause to act on";
  EXPECT_FALSE(a->IsConnected());
  EXPECT_FALSE(a->IsConnecting());
}

TEST(ClientPeers, NothingListening) {
  uint16_t port;
  {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = probe.local_endpoint().port();
  }
  Recorder a(SmartFox::Create());
  a->Connect("127.0.0.1", port);
  const Event* c = a.WaitFor(EventType::Connection);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->GetBool("success"));
  EXPECT_TRUE(a.Logged(LogLevel::Error, "Connection error"));
  EXPECT_EQ(a.Count(LogCause::None), a.logs.size()) << "a failed connect is its event, not a cause to act on";
}

// ---- reconnection ----

TEST_F(ClientTest, AKilledConnectionIsResumedWhenTheServerAllowsIt) {
  StartServer(5);
  Recorder a(SmartFox::Create()), b(SmartFox::Create());
  ConnectAndLogin(a, Port(), "alice");
  ConnectAndLogin(b, Port(), "bob");
  a->Send(JoinRoomRequest("Lobby"));
  ASSERT_TRUE(a.WaitFor(EventType::RoomJoin));
  b->Send(JoinRoomRequest("Lobby"));
  ASSERT_TRUE(b.WaitFor(EventType::RoomJoin));

  a->KillConnection();
  ASSERT_TRUE(a.WaitFor(EventType::ConnectionRetry));
  ASSERT_TRUE(a.WaitFor(EventType::ConnectionResume));
  EXPECT_EQ(a.Count(EventType::ConnectionLost), 0u);
  EXPECT_TRUE(a->IsConnected());
  EXPECT_EQ(a->CurrentZone(), "casino");
  ASSERT_TRUE(a->LastJoinedRoom());
  EXPECT_EQ(a->LastJoinedRoom()->Name(), "Lobby");

  // The session carries on: requests work and the other user never saw alice leave.
  auto params = SFSObject::New();
  params->PutByteArray("m", {4, 2});
  ASSERT_TRUE(a->Send(ExtensionRequest("echo", params)));
  ASSERT_TRUE(a.WaitFor(EventType::ExtensionResponse));
  ASSERT_TRUE(a->Send(PublicMessageRequest("back again")));
  const Event* msg = b.WaitFor(EventType::PublicMessage);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->GetUser("sender")->Name(), "alice");
  EXPECT_EQ(b.Count(EventType::UserExitRoom), 0u);
}

TEST_F(ClientTest, WithoutReconnectionAKilledConnectionIsLost) {
  StartServer(5);
  ClientSettings settings;
  settings.use_reconnection = false;
  Recorder a(SmartFox::Create(settings));
  ConnectAndLogin(a, Port(), "alice");
  a->KillConnection();
  const Event* lost = a.WaitFor(EventType::ConnectionLost);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->GetString("reason"), "unknown");
  EXPECT_EQ(a.Count(EventType::ConnectionRetry), 0u);
  EXPECT_EQ(a->CurrentZone(), "");
}

TEST_F(ClientTest, AResumeThatTheServerCannotHonourEndsInConnectionLost) {
  StartServer(5);
  ClientSettings settings;
  settings.retry_interval = 50ms;
  Recorder a(SmartFox::Create(settings));
  ConnectAndLogin(a, Port(), "alice");
  uint16_t port = Port();
  server_->Stop();  // the session dies with the server; a new one knows nothing of it
  const Event* retry = a.WaitFor(EventType::ConnectionRetry);
  ASSERT_TRUE(retry);
  auto config = testing::CasinoConfig(5);
  config.tcp_port = port;
  server_ = std::make_unique<devserver::DevServer>(config);
  server_->Start();
  const Event* lost = a.WaitFor(EventType::ConnectionLost, 8s);
  ASSERT_TRUE(lost);
  EXPECT_EQ(a.Count(EventType::ConnectionResume), 0u);
  EXPECT_FALSE(a->IsConnected());
}

}  // namespace
}  // namespace quen::sfs
