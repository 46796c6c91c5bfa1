#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/base/log.h"
#include "platform/sfs/packet.h"
#include "platform/sfs/protocol.h"
#include "tests/support/loopback.h"
#include "tools/devserver/config.h"

namespace quen::devserver {
namespace {

namespace asio = boost::asio;
namespace p = sfs::protocol;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using sfs::testing::Recorder;

// The first two messages of a session, as a client sends them.
sfs::Message HandshakeMessage() {
  auto hs = sfs::SFSObject::New();
  hs->PutUtfString(p::kKeyApi, "1.8.6");
  return {0, p::kHandshake, hs};
}
sfs::Message LoginMessage(const std::string& name) {
  auto login = sfs::SFSObject::New();
  login->PutUtfString(p::kKeyZoneName, "casino");
  login->PutUtfString(p::kKeyUserName, name);
  login->PutUtfString(p::kKeyPassword, "");
  return {0, p::kLogin, login};
}

// A client that speaks the protocol by hand, to send what the library never would.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : socket_(io_), reader_(1 << 24) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  void SendBytes(const sfs::Bytes& bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
  }
  void Send(uint8_t controller, int16_t action, sfs::ObjectPtr params) { SendBytes(sfs::EncodePacket({controller, action, std::move(params)})); }

  // The next message, or none when the server closed the connection or `timeout` passed.
  std::optional<sfs::Message> Next(std::chrono::milliseconds timeout = 3s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    sfs::Message m;
    while (!reader_.Next(m)) {
      if (std::chrono::steady_clock::now() > deadline || closed_) return std::nullopt;
      socket_.non_blocking(true);
      uint8_t buf[65536];
      boost::system::error_code ec;
      size_t n = socket_.read_some(asio::buffer(buf), ec);
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      if (ec) {
        closed_ = true;
        return std::nullopt;
      }
      reader_.Feed(std::span<const uint8_t>(buf, n));
    }
    return m;
  }

  // True when the server closes the connection within `timeout` (messages before that are skipped).
  bool ClosedByServer(std::chrono::milliseconds timeout = 3s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Next(deadline - std::chrono::steady_clock::now() > 0ms ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()) : 1ms) && closed_) return true;
    }
    return closed_;
  }

  void Handshake() {
    SendBytes(sfs::EncodePacket(HandshakeMessage()));
    auto answer = Next();
    ASSERT_TRUE(answer && answer->action == p::kHandshake);
    handshaken_ = true;
  }

  void Login(const std::string& name) {
    if (!handshaken_) Handshake();
    SendBytes(sfs::EncodePacket(LoginMessage(name)));
    auto answer = Next();
    ASSERT_TRUE(answer && answer->action == p::kLogin && !answer->params->ContainsKey(p::kKeyErrorCode));
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  sfs::PacketReader reader_;
  bool closed_ = false;
  bool handshaken_ = false;
};

ServerConfig Config() { return sfs::testing::CasinoConfig(); }

// ---- the Mersenne Twister (64-bit) as an attacker would rebuild it from its outputs

namespace mt {
constexpr int kN = 312, kM = 156;
constexpr uint64_t kUpper = 0xFFFFFFFF80000000ull, kLower = 0x7FFFFFFFull, kA = 0xB5026F5AA96619E9ull;

uint64_t Temper(uint64_t x) {
  x ^= (x >> 29) & 0x5555555555555555ull;
  x ^= (x << 17) & 0x71D67FFFEDA60000ull;
  x ^= (x << 37) & 0xFFF7EEE000000000ull;
  return x ^ (x >> 43);
}

uint64_t Untemper(uint64_t y) {
  y ^= y >> 43;
  y ^= (y << 37) & 0xFFF7EEE000000000ull;
  uint64_t x = y;
  for (int i = 0; i < 4; ++i) x = y ^ ((x << 17) & 0x71D67FFFEDA60000ull);
  y = x;
  for (int i = 0; i < 3; ++i) x = y ^ ((x >> 29) & 0x5555555555555555ull);
  return x;
}

// The output that follows 312 consecutive outputs.
uint64_t Next(const std::vector<uint64_t>& outputs, size_t from) {
  auto s = [&](int i) { return Untemper(outputs[from + static_cast<size_t>(i)]); };
  uint64_t y = (s(0) & kUpper) | (s(1) & kLower);
  return Temper(s(kM) ^ (y >> 1) ^ ((y & 1) ? kA : 0));
}
}  // namespace mt

std::string HandshakeToken(uint16_t port) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(s, asio::buffer(sfs::EncodePacket(HandshakeMessage())));
  sfs::PacketReader reader(1 << 20);
  sfs::Message m;
  uint8_t buf[4096];
  while (!reader.Next(m)) reader.Feed(std::span<const uint8_t>(buf, s.read_some(asio::buffer(buf))));
  const std::string* tk = m.params->GetUtfString(p::kKeySessionToken);
  return tk ? *tk : std::string();
}

TEST(DevServer, AMalformedOrOversizedPacketDropsOnlyThatConnection) {
  auto config = Config();
  config.max_packet_size = 4096;
  DevServer server(config);
  server.Start();
  Recorder good(sfs::SmartFox::Create());
  sfs::testing::ConnectAndLogin(good, server.TcpPort(), "steady");

  struct Case {
    const char* name;
    sfs::Bytes bytes;
    const char* logged;
  };
  sfs::Bytes oversized_header = {0x88, 0x00, 0x10, 0x00, 0x00};  // declares 1 MB, sends nothing more
  sfs::Bytes bad_body = {0x80, 0x00, 0x04, 0x12, 0x00, 0x09, 0x00};
  sfs::Bytes bomb = sfs::EncodePacket({1, 13, [] {
                                         auto o = sfs::SFSObject::New();
                                         o->PutByteArray("m", sfs::Bytes(100000, 0));
                                         return o;
                                       }()},
                                      1024);  // small on the wire, 100 kB inflated
  const Case cases[] = {
      {"not a packet", {'G', 'E', 'T', ' ', '/'}, "lacks the binary flag"},
      {"declared over the limit", oversized_header, "the limit is 4096"},
      {"body does not decode", bad_body, "does not decode"},
      {"inflates over the limit", bomb, "inflates beyond"},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    RawClient bad(server.TcpPort());
    bad.Handshake();
    bad.SendBytes(c.bytes);
    EXPECT_TRUE(bad.ClosedByServer()) << c.name;
    EXPECT_TRUE(capture.Contains(log::Level::Warning, "dropping connection")) << c.name;
    EXPECT_TRUE(capture.Contains(c.logged)) << c.name;
  }
  // The well-behaved client is still served.
  good->Send(sfs::ExtensionRequest("echo"));
  EXPECT_TRUE(good.WaitFor(sfs::EventType::ExtensionResponse));
  EXPECT_EQ(good.Count(sfs::EventType::ConnectionLost), 0u);
}

// Session tokens let a dropped session be resumed, so one user's token must not follow from the
// tokens others were given: an attacker collects 156 of them (312 words of 64 bits, a whole
// Mersenne Twister state when the server uses one), rebuilds the generator and predicts the next.
TEST(DevServer, SessionTokensCannotBePredictedFromEarlierOnes) {
  DevServer server(Config());
  server.Start();
  std::vector<std::string> tokens;
  for (int i = 0; i < mt::kN / 2 + 1; ++i) tokens.push_back(HandshakeToken(server.TcpPort()));
  for (const auto& t : tokens) ASSERT_GE(t.size(), 32u) << "tokens carry at least 128 bits";
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), tokens.size());

  const std::string victim = tokens.back();
  for (bool swapped : {false, true}) {  // either half of a token may have been drawn first
    std::vector<uint64_t> outputs;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
      uint64_t hi = std::stoull(tokens[i].substr(0, 16), nullptr, 16), lo = std::stoull(tokens[i].substr(16, 16), nullptr, 16);
      outputs.push_back(swapped ? lo : hi);
      outputs.push_back(swapped ? hi : lo);
    }
    uint64_t first = mt::Next(outputs, 0);
    outputs.push_back(first);
    uint64_t second = mt::Next(outputs, 1);
    for (auto [a, b] : {std::pair{first, second}, std::pair{second, first}})
      EXPECT_NE(fmt::format("{:016x}{:016x}", a, b), victim) << "the next token was predicted";
  }
}

TEST(DevServer, TheFirstPacketMustBeTheHandshake) {
  DevServer server(Config());
  server.Start();
  RawClient raw(server.TcpPort());
  auto params = sfs::SFSObject::New();
  params->PutUtfString(p::kKeyZoneName, "casino");
  raw.Send(0, p::kLogin, params);
  EXPECT_TRUE(raw.ClosedByServer());
}

TEST(DevServer, RequestsBeforeLoginAndToForeignRoomsAreIgnored) {
  DevServer server(Config());
  server.Start();
  RawClient raw(server.TcpPort());
  raw.Handshake();
  auto ext = sfs::SFSObject::New();
  ext->PutUtfString(p::kKeyExtCommand, "echo");
  ext->PutInt(p::kKeyExtRoom, -1);
  ext->PutSFSObject(p::kKeyExtParams, sfs::SFSObject::New());
  raw.Send(1, p::kCallExtension, ext);
  EXPECT_FALSE(raw.Next(200ms));
  raw.Login("raw");
  ext->PutInt(p::kKeyExtRoom, 2);  // SlotRoom1, not joined
  raw.Send(1, p::kCallExtension, ext);
  EXPECT_FALSE(raw.Next(200ms));
  ext->PutInt(p::kKeyExtRoom, -1);
  raw.Send(1, p::kCallExtension, ext);
  auto answer = raw.Next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->params->GetUtfString(p::kKeyExtCommand), "echo");
}

TEST(DevServer, LargeAnswersAreCompressedOnTheWire) {
  DevServer server(Config());
  server.Start();
  for (auto [size, compressed] : {std::pair{100, false}, std::pair{5000, true}}) {
    auto ext = sfs::SFSObject::New();
    ext->PutUtfString(p::kKeyExtCommand, "echo");
    ext->PutInt(p::kKeyExtRoom, -1);
    auto data = sfs::SFSObject::New();
    data->PutByteArray("m", sfs::testing::Pattern(static_cast<size_t>(size)));
    ext->PutSFSObject(p::kKeyExtParams, data);
    // Read the header byte of the answer straight off the socket.
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.TcpPort()));
    asio::write(s, asio::buffer(sfs::EncodePacket(HandshakeMessage())));
    asio::write(s, asio::buffer(sfs::EncodePacket(LoginMessage(fmt::format("wire{}", size)))));
    asio::write(s, asio::buffer(sfs::EncodePacket({1, p::kCallExtension, ext})));
    std::vector<uint8_t> stream;
    int seen = 0;
    uint8_t last_flags = 0;
    while (seen < 3) {
      uint8_t buf[65536];
      size_t n = s.read_some(asio::buffer(buf));
      stream.insert(stream.end(), buf, buf + n);
      // Walk the packet headers in the stream.
      size_t pos = 0;
      seen = 0;
      while (pos < stream.size()) {
        uint8_t flags = stream[pos];
        size_t header = (flags & sfs::header::kBigSized) ? 5 : 3;
        if (pos + header > stream.size()) break;
        size_t len = 0;
        for (size_t i = 1; i < header; ++i) len = (len << 8) | stream[pos + i];
        if (pos + header + len > stream.size()) break;
        last_flags = flags;
        ++seen;
        pos += header + len;
      }
    }
    EXPECT_EQ((last_flags & sfs::header::kCompressed) != 0, compressed) << size;
  }
}

TEST(DevServer, MaxClientsRefusesTheNextConnection) {
  auto config = Config();
  config.max_clients = 2;
  DevServer server(config);
  server.Start();
  RawClient a(server.TcpPort()), b(server.TcpPort());
  a.Handshake();
  b.Handshake();
  log::Capture capture;
  RawClient c(server.TcpPort());
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_TRUE(capture.Contains("the server is full"));
  EXPECT_EQ(server.ConnectionCount(), 2u);
}

// A client that sends and never reads: its answers pile up in the server until its queue passes
// the limit, then it is dropped, with the reason logged, and the others are still served.
TEST(DevServer, AClientThatDoesNotReadIsDroppedAndItsQueueStaysBounded) {
  auto config = Config();
  config.max_outgoing_queue_bytes = 256 * 1024;
  DevServer server(config);
  server.Start();
  Recorder good(sfs::SmartFox::Create());
  sfs::testing::ConnectAndLogin(good, server.TcpPort(), "reader");

  log::Capture capture;
  asio::io_context io;
  tcp::socket s(io);
  s.open(tcp::v4());
  s.set_option(asio::socket_base::receive_buffer_size(4096));
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.TcpPort()));
  sfs::Bytes hello = sfs::EncodePacket(HandshakeMessage());
  sfs::Bytes in = sfs::EncodePacket(LoginMessage("deaf"));
  hello.insert(hello.end(), in.begin(), in.end());
  asio::write(s, asio::buffer(hello));

  // Echo requests of 16 kB of noise (it does not compress): up to 64 MB of answers unread.
  auto data = sfs::SFSObject::New();
  sfs::Bytes noise(16 * 1024);
  std::mt19937 gen(7);
  for (auto& b : noise) b = static_cast<uint8_t>(gen());
  data->PutByteArray("m", noise);
  auto ext = sfs::SFSObject::New();
  ext->PutUtfString(p::kKeyExtCommand, "echo");
  ext->PutInt(p::kKeyExtRoom, -1);
  ext->PutSFSObject(p::kKeyExtParams, data);
  sfs::Bytes request = sfs::EncodePacket({1, p::kCallExtension, ext}, 1 << 30);
  size_t most_queued = 0;
  boost::system::error_code ec;
  for (int i = 0; i < 4096 && !ec; ++i) {
    asio::write(s, asio::buffer(request), ec);
    most_queued = std::max(most_queued, server.QueuedBytes());
  }
  EXPECT_TRUE(ec) << "the server should have dropped the connection";
  EXPECT_LE(most_queued, config.max_outgoing_queue_bytes + request.size() + 1024);
  for (int i = 0; i < 100 && server.ConnectionCount() > 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.ConnectionCount(), 1u);
  EXPECT_EQ(server.QueuedBytes(), 0u);
  EXPECT_TRUE(capture.Contains(log::Level::Warning, "dropping connection"));

  good->Send(sfs::ExtensionRequest("echo"));
  EXPECT_TRUE(good.WaitFor(sfs::EventType::ExtensionResponse));
}

// Lowers this process's descriptor limit for one test.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

size_t OpenDescriptorCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// With every descriptor taken, a client waits in the listen backlog: the server must not spin on
// the failing accept, must say so once, and must take the client within a second of descriptors
// coming back. The client limit is kept below the descriptor limit from the start.
TEST(DevServer, RunningOutOfDescriptorsPausesAcceptingAndRecoversWithinASecond) {
  DescriptorLimit limit(OpenDescriptorCount() + 64);
  DevServer server(Config());  // asks for 2000 clients
  server.Start();
  EXPECT_LT(server.MaxClients(), OpenDescriptorCount() + 64);

  std::vector<int> hog;
  while (true) {
    int fd = open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    hog.push_back(fd);
  }
  ASSERT_FALSE(hog.empty());
  close(hog.back());  // room for the client's own socket only
  hog.pop_back();
  log::Capture capture;
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.TcpPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  double cpu = CpuSeconds();
  std::this_thread::sleep_for(1s);
  double spent = CpuSeconds() - cpu;
  size_t warnings = 0;
  for (const auto& line : capture.Lines()) warnings += line.level == log::Level::Warning;

  for (int fd : hog) close(fd);
  auto back = std::chrono::steady_clock::now();
  sfs::Bytes packet = sfs::EncodePacket(HandshakeMessage());
  ASSERT_EQ(write(client, packet.data(), packet.size()), static_cast<ssize_t>(packet.size()));
  timeval wait{2, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  uint8_t answer[512];
  ssize_t n = read(client, answer, sizeof answer);
  auto answered = std::chrono::steady_clock::now() - back;
  close(client);

  EXPECT_LT(spent, 0.3) << "CPU seconds spent while no descriptor was free";
  EXPECT_EQ(warnings, 1u) << "one warning for the whole shortage";
  EXPECT_GT(n, 0) << "the waiting client was never answered";
  EXPECT_LT(answered, 1s);
}

// Connections that never send their handshake fill every client slot; they are closed at the
// handshake deadline, long before the idle timeout, and a real client gets in. The refusals and
// closings meanwhile are logged as a few summary lines, not one line each.
TEST(DevServer, AHalfOpenFloodDoesNotLockOutAWellBehavedClient) {
  auto config = Config();
  config.max_clients = 20;
  config.handshake_timeout_seconds = 0.5;
  config.idle_timeout_seconds = 300;
  DevServer server(config);
  server.Start();
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> flood;
  for (size_t i = 0; i < config.max_clients; ++i) {
    flood.push_back(std::make_unique<tcp::socket>(io));
    flood.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.TcpPort()));
  }
  for (int i = 0; i < 100 && server.ConnectionCount() < config.max_clients; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.ConnectionCount(), config.max_clients);

  log::Capture capture;
  auto start = std::chrono::steady_clock::now();
  bool in = false;
  int attempts = 0;
  while (!in && std::chrono::steady_clock::now() - start < 5s) {
    ++attempts;
    sfs::ClientSettings settings;
    settings.connect_timeout = 1s;
    Recorder r(sfs::SmartFox::Create(settings));
    r->Connect("127.0.0.1", server.TcpPort());
    const sfs::Event* c = r.WaitFor(sfs::EventType::Connection, 3s);
    if (c && c->GetBool("success")) {
      r->Send(sfs::LoginRequest("patient", "", "casino"));
      in = r.WaitFor(sfs::EventType::Login) != nullptr;
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_TRUE(in) << "locked out after " << attempts << " attempts";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  size_t warnings = 0;
  for (const auto& line : capture.Lines()) warnings += line.level == log::Level::Warning;
  EXPECT_LE(warnings, 4u) << config.max_clients << " closings and " << attempts - 1 << " refusals";
}

TEST(DevServer, IdleClientsAreDisconnectedWithTheIdleReason) {
  auto config = Config();
  config.idle_timeout_seconds = 1;
  DevServer server(config);
  server.Start();
  Recorder a(sfs::SmartFox::Create());
  sfs::testing::ConnectAndLogin(a, server.TcpPort(), "sleepy");
  const sfs::Event* lost = a.WaitFor(sfs::EventType::ConnectionLost, 5s);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->GetString("reason"), "idle");
  EXPECT_EQ(a.Count(sfs::EventType::ConnectionRetry), 0u);
}

TEST(DevServer, WebSocketListensOnlyAtTheClientsPath) {
  DevServer server(Config());
  server.Start();
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.WsPort()));
  std::string request =
      "GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  asio::write(s, asio::buffer(request));
  std::string response;
  boost::system::error_code ec;
  char buf[1024];
  while (size_t n = s.read_some(asio::buffer(buf), ec)) response.append(buf, n);
  EXPECT_NE(response.find("404"), std::string::npos) << response;
  EXPECT_NE(response.find("/BlueBox/websocket"), std::string::npos);
}

// A client frame: binary, masked, as clients must send them.
std::string ClientFrame(const sfs::Bytes& payload) {
  std::string f;
  f += static_cast<char>(0x82);
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// Frames sent in the same write as the upgrade request are the first frames of the stream: the
// handshake and the login behind it are both answered.
TEST(DevServer, WebSocketFramesBehindTheUpgradeRequestAreKept) {
  DevServer server(Config());
  server.Start();
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.WsPort()));
  std::string out =
      "GET /BlueBox/websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
      ClientFrame(sfs::EncodePacket(HandshakeMessage())) + ClientFrame(sfs::EncodePacket(LoginMessage("hasty")));
  asio::write(s, asio::buffer(out));

  std::string in;
  auto fill = [&](size_t n) {
    char buf[4096];
    while (in.size() < n) in.append(buf, s.read_some(asio::buffer(buf)));
  };
  while (in.find("\r\n\r\n") == std::string::npos) fill(in.size() + 1);
  ASSERT_EQ(in.rfind("HTTP/1.1 101", 0), 0u) << in;
  in.erase(0, in.find("\r\n\r\n") + 4);
  std::vector<int16_t> actions;
  while (actions.size() < 2) {
    fill(2);
    size_t len = static_cast<uint8_t>(in[1]) & 0x7F, header = 2;
    if (len == 126) {
      fill(4);
      len = (static_cast<uint8_t>(in[2]) << 8) | static_cast<uint8_t>(in[3]);
      header = 4;
    }
    fill(header + len);
    auto* payload = reinterpret_cast<const uint8_t*>(in.data() + header);
    actions.push_back(sfs::PacketReader::DecodeWhole(std::span(payload, len), 1 << 20).action);
    in.erase(0, header + len);
  }
  EXPECT_EQ(actions, (std::vector<int16_t>{p::kHandshake, p::kLogin}));
}

TEST(DevServer, WebSocketPacketsAreCheckedLikeTcpOnes) {
  namespace websocket = boost::beast::websocket;
  auto config = Config();
  config.max_packet_size = 4096;
  DevServer server(config);
  server.Start();
  struct Case {
    const char* name;
    sfs::Bytes bytes;
    bool text;
    const char* logged;
  };
  sfs::Bytes valid = sfs::EncodePacket({0, p::kHandshake, sfs::SFSObject::New()});
  sfs::Bytes two = valid;
  two.insert(two.end(), valid.begin(), valid.end());
  const Case cases[] = {
      {"text frame", {'h', 'i'}, true, "text WebSocket message"},
      {"two packets in one message", two, false, "packet declares"},
      {"over the limit", sfs::Bytes(5000, 0x80), false, "the limit is 4096"},
      {"bad header", {0x01, 0x02, 0x03}, false, "lacks the binary flag"},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.WsPort()));
    ws.handshake("127.0.0.1", "/BlueBox/websocket");
    ws.text(c.text);
    ws.write(asio::buffer(c.bytes));
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);  // the server hangs up instead of answering
    EXPECT_TRUE(ec) << c.name;
    EXPECT_TRUE(capture.Contains(log::Level::Warning, "dropping connection")) << c.name;
    EXPECT_TRUE(capture.Contains(c.logged)) << c.name;
  }
  // A proper handshake over WebSocket is answered with a session token.
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.WsPort()));
  ws.handshake("127.0.0.1", "/BlueBox/websocket");
  ws.binary(true);
  ws.write(asio::buffer(valid));
  boost::beast::flat_buffer buffer;
  ws.read(buffer);
  auto data = buffer.data();
  sfs::Message answer = sfs::PacketReader::DecodeWhole(std::span(static_cast<const uint8_t*>(data.data()), data.size()), 1 << 20);
  EXPECT_EQ(answer.action, p::kHandshake);
  EXPECT_EQ(answer.params->GetUtfString(p::kKeySessionToken)->size(), 32u);
}

TEST(DevServer, LuaHandlersSeeUserCommandAndParameters) {
  auto dir = std::filesystem::path(QUEN_BINARY_DIR) / "devserver_test";
  std::filesystem::create_directories(dir);
  {
    std::ofstream ext(dir / "ext.lua");
    ext << R"(
      local ext = {}
      function ext.onLogin(user, params)
        if not server.checkPassword(user, "secret") then return false, "wrong password" end
        return true, { level = params.level + 1 }
      end
      function ext.onRequest(user, cmd, params, room)
        if cmd == "types" then
          server.send(user, cmd, { n = params.n * 2, s = params.s .. "!", list = params.list,
                                   nested = params.nested, big = server.long(params.big),
                                   raw = server.bytes(params.raw), where = room and room.name or "zone" }, room)
        elseif cmd == "fail" then
          error("handler broke")
        end
      end
      return ext
    )";
  }
  auto config = Config();
  config.zones[0].extension = dir / "ext.lua";
  DevServer server(config);
  server.Start();

  Recorder bad(sfs::SmartFox::Create());
  bad->Connect("127.0.0.1", server.TcpPort());
  ASSERT_TRUE(bad.WaitFor(sfs::EventType::Connection));
  bad->Send(sfs::LoginRequest("mallory", "guess", "casino"));
  const sfs::Event* refused = bad.WaitFor(sfs::EventType::LoginError);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->GetString("errorMessage"), "wrong password");

  Recorder a(sfs::SmartFox::Create());
  a->Connect("127.0.0.1", server.TcpPort());
  ASSERT_TRUE(a.WaitFor(sfs::EventType::Connection));
  auto lp = sfs::SFSObject::New();
  lp->PutInt("level", 4);
  a->Send(sfs::LoginRequest("alice", "secret", "casino", lp));
  const sfs::Event* login = a.WaitFor(sfs::EventType::Login);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->GetObject("data")->GetInt("level"), 5);

  auto params = sfs::SFSObject::New();
  params->PutShort("n", 21);
  params->PutUtfString("s", "hi");
  auto list = sfs::SFSArray::New();
  list->AddInt(1);
  list->AddUtfString("two");
  params->PutSFSArray("list", list);
  auto nested = sfs::SFSObject::New();
  nested->PutBool("ok", true);
  params->PutSFSObject("nested", nested);
  params->PutLong("big", 1LL << 40);
  params->PutByteArray("raw", {0xFF, 0x00, 0x7F});
  a->Send(sfs::ExtensionRequest("types", params));
  const sfs::Event* r = a.WaitFor(sfs::EventType::ExtensionResponse);
  ASSERT_TRUE(r);
  auto back = r->GetObject("params");
  EXPECT_EQ(back->GetInt("n"), 42);
  EXPECT_EQ(*back->GetUtfString("s"), "hi!");
  EXPECT_EQ(back->GetSFSArray("list")->Size(), 2u);
  EXPECT_EQ(back->GetSFSObject("nested")->GetBool("ok"), true);
  EXPECT_EQ(back->TypeOf("big"), sfs::DataType::Long);
  EXPECT_EQ(back->GetLong("big"), 1LL << 40);
  EXPECT_EQ(*back->GetByteArray("raw"), (sfs::Bytes{0xFF, 0x00, 0x7F}));
  EXPECT_EQ(*back->GetUtfString("where"), "zone");

  // A handler that raises is logged with the command; the server carries on.
  log::Capture capture;
  a->Send(sfs::ExtensionRequest("fail"));
  a.PumpFor(200ms);
  EXPECT_TRUE(capture.Contains(log::Level::Error, "onRequest \"fail\" from alice failed"));
  EXPECT_TRUE(capture.Contains("handler broke"));
  a->Send(sfs::ExtensionRequest("types", params));
  EXPECT_TRUE(a.WaitFor(sfs::EventType::ExtensionResponse));
}

// Commands, keys and variable names may hold NUL bytes; they keep their whole length through the
// server and its Lua handlers, so "hb\0zzz" is not "hb" and the keys "k\0x" and "k" stay apart.
TEST(DevServer, NamesWithNulBytesKeepTheirLength) {
  using namespace std::string_literals;
  auto dir = std::filesystem::path(QUEN_BINARY_DIR) / "devserver_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "nul.lua") << R"(
    return { onRequest = function(user, cmd, params, room)
      local keys = {}
      for k in pairs(params) do keys[#keys + 1] = k end
      table.sort(keys)
      server.send(user, cmd, { seen = cmd, keys = keys, k = params.k, kx = params["k\0x"] })
      server.setUserVariables(user, { ["v\0x"] = 1, v = 2 })
    end })";
  auto config = Config();
  config.zones[0].extension = dir / "nul.lua";
  DevServer server(config);
  server.Start();
  Recorder a(sfs::SmartFox::Create());
  sfs::testing::ConnectAndLogin(a, server.TcpPort(), "nul");
  auto params = sfs::SFSObject::New();
  params->PutInt("k", 1);
  params->PutInt("k\0x"s, 2);
  a->Send(sfs::ExtensionRequest("hb\0zzz"s, params));
  const sfs::Event* r = a.WaitFor(sfs::EventType::ExtensionResponse);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetString("cmd"), "hb\0zzz"s);
  auto back = r->GetObject("params");
  EXPECT_EQ(*back->GetUtfString("seen"), "hb\0zzz"s);
  EXPECT_EQ(back->GetInt("k"), 1);
  EXPECT_EQ(back->GetInt("kx"), 2);
  auto keys = back->GetSFSArray("keys");
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->Size(), 2u);
  EXPECT_EQ(*keys->GetUtfString(1), "k\0x"s);
  const sfs::Event* vars = a.WaitFor(sfs::EventType::UserVariablesUpdate);
  ASSERT_TRUE(vars);
  auto changed = vars->GetStringList("changedVars");
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<std::string>{"v", "v\0x"s}));
}

// As the official clients expect: a join that names no room to leave leaves the room joined last
// (a negative id keeps it), a leave that names no room leaves the room joined last, and every
// change of a room's counts reaches the clients of the zone as a user count change.
TEST(DevServer, JoinAndLeaveDefaultToTheLastJoinedRoomAndCountsReachTheZone) {
  DevServer server(Config());
  server.Start();
  Recorder a(sfs::SmartFox::Create()), b(sfs::SmartFox::Create());
  sfs::testing::ConnectAndLogin(a, server.TcpPort(), "alice");
  sfs::testing::ConnectAndLogin(b, server.TcpPort(), "bob");
  auto names = [](const std::vector<sfs::RoomPtr>& rooms) {
    std::vector<std::string> out;
    for (const auto& r : rooms) out.push_back(r->Name());
    std::sort(out.begin(), out.end());
    return out;
  };
  // The counts a client was told for a room, in order.
  auto counts = [](const Recorder& r, const std::string& room) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& e : r.events)
      if (e.Type() == sfs::EventType::UserCountChange && e.GetRoom("room")->Name() == room) out.emplace_back(e.GetInt("uCount"), e.GetInt("sCount"));
    return out;
  };

  a->Send(sfs::JoinRoomRequest("Lobby"));
  ASSERT_TRUE(a.WaitFor(sfs::EventType::RoomJoin));
  a->Send(sfs::JoinRoomRequest("SlotRoom1"));
  ASSERT_TRUE(a.WaitFor(sfs::EventType::RoomJoin));
  const sfs::Event* left = a.WaitFor(sfs::EventType::UserExitRoom);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->GetRoom("room")->Name(), "Lobby");
  EXPECT_EQ(names(a->JoinedRooms()), (std::vector<std::string>{"SlotRoom1"}));
  a->Send(sfs::JoinRoomRequest("Lobby", "", -1));
  ASSERT_TRUE(a.WaitFor(sfs::EventType::RoomJoin));
  a.PumpFor(100ms);
  EXPECT_EQ(names(a->JoinedRooms()), (std::vector<std::string>{"Lobby", "SlotRoom1"}));
  b->Send(sfs::JoinRoomRequest("SlotRoom1", "", -1, true));
  ASSERT_TRUE(b.WaitFor(sfs::EventType::RoomJoin));
  b.PumpFor(100ms);
  using Counts = std::vector<std::pair<int64_t, int64_t>>;
  EXPECT_EQ(counts(b, "Lobby"), (Counts{{1, 0}, {0, 0}, {1, 0}}));
  EXPECT_EQ(counts(b, "SlotRoom1"), (Counts{{1, 0}, {1, 1}}));
  EXPECT_EQ(b->GetRoomByName("SlotRoom1")->spectator_count, 1);

  // A leave request without a room, as the JavaScript client sends it.
  RawClient raw(server.TcpPort());
  raw.Login("carol");
  auto join = sfs::SFSObject::New();
  join->PutUtfString(p::kKeyJoinRoomName, "Lobby");
  raw.Send(0, p::kJoinRoom, join);
  raw.Send(0, p::kLeaveRoom, sfs::SFSObject::New());
  bool exited = false;
  while (auto m = raw.Next(1s))
    if (m->action == p::kUserExitRoom && m->params->GetInt(p::kKeyR) == b->GetRoomByName("Lobby")->Id()) exited = true;
  EXPECT_TRUE(exited) << "carol did not leave the lobby";
}

// A WebSocket client cannot resume a session: its user leaves its rooms and frees its name the
// moment its socket closes, even where the zone grants resumption to TCP clients.
TEST(DevServer, AWebSocketUserGoesWhenItsSocketCloses) {
  namespace websocket = boost::beast::websocket;
  DevServer server(sfs::testing::CasinoConfig(30));
  server.Start();
  Recorder a(sfs::SmartFox::Create());
  sfs::testing::ConnectAndLogin(a, server.TcpPort(), "alice");
  a->Send(sfs::JoinRoomRequest("Lobby"));
  ASSERT_TRUE(a.WaitFor(sfs::EventType::RoomJoin));

  auto ws_login = [&](websocket::stream<tcp::socket>& ws) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.WsPort()));
    ws.handshake("127.0.0.1", "/BlueBox/websocket");
    ws.binary(true);
    auto join = sfs::SFSObject::New();
    join->PutUtfString(p::kKeyJoinRoomName, "Lobby");
    std::vector<sfs::Message> answers;
    for (auto m : {HandshakeMessage(), LoginMessage("jsdave"), sfs::Message{0, p::kJoinRoom, join}}) {
      ws.write(asio::buffer(sfs::EncodePacket(m)));
      boost::beast::flat_buffer buffer;
      ws.read(buffer);
      auto data = buffer.data();
      answers.push_back(sfs::PacketReader::DecodeWhole(std::span(static_cast<const uint8_t*>(data.data()), data.size()), 1 << 20));
    }
    return answers;
  };
  asio::io_context io;
  {
    websocket::stream<tcp::socket> ws(io);
    auto answers = ws_login(ws);
    EXPECT_EQ(answers[1].params->GetShort(p::kKeyReconnectionSeconds), 0) << "no resumption is offered over WebSocket";
    ASSERT_TRUE(a.WaitFor(sfs::EventType::UserEnterRoom));
    boost::system::error_code ignored;
    ws.next_layer().close(ignored);  // gone without a goodbye
  }
  const sfs::Event* gone = a.WaitFor(sfs::EventType::UserExitRoom, 2s);
  ASSERT_TRUE(gone) << "a ghost stays in the room";
  EXPECT_EQ(gone->GetUser("user")->Name(), "jsdave");
  websocket::stream<tcp::socket> again(io);
  auto answers = ws_login(again);
  EXPECT_FALSE(answers[1].params->ContainsKey(p::kKeyErrorCode)) << "the name stayed taken";
}

// Each refused login is logged with the reason the client was given.
TEST(DevServer, EveryRefusedLoginIsLoggedWithItsReason) {
  DevServer server(Config());
  server.Start();
  Recorder taken(sfs::SmartFox::Create());
  sfs::testing::ConnectAndLogin(taken, server.TcpPort(), "taken");
  struct Case {
    const char* name;
    const char* zone;
    bool twice;
  };
  const Case cases[] = {
      {"nobody", "no such zone", false},
      {"taken", "casino", false},
      {"banned_eve", "casino", false},  // refused by the zone's login handler
      {"repeat", "casino", true},       // a second login on a logged-in connection
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r(sfs::SmartFox::Create());
    r->Connect("127.0.0.1", server.TcpPort());
    ASSERT_TRUE(r.WaitFor(sfs::EventType::Connection));
    if (c.twice) {
      r->Send(sfs::LoginRequest(c.name, "", c.zone));
      ASSERT_TRUE(r.WaitFor(sfs::EventType::Login));
    }
    log::Capture capture;
    r->Send(sfs::LoginRequest(c.name, "", c.zone));
    const sfs::Event* refused = r.WaitFor(sfs::EventType::LoginError);
    ASSERT_TRUE(refused);
    std::string reason = refused->GetString("errorMessage");
    ASSERT_FALSE(reason.empty());
    EXPECT_TRUE(capture.Contains(log::Level::Warning, reason)) << reason;
  }
}

TEST(DevServer, AnExtensionThatDoesNotLoadNamesItsFile) {
  auto dir = std::filesystem::path(QUEN_BINARY_DIR) / "devserver_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "broken.lua") << "return {\n  oops = \n";
  std::ofstream(dir / "notable.lua") << "return 42\n";
  for (const char* file : {"broken.lua", "notable.lua", "missing.lua"}) {
    auto config = Config();
    config.zones[0].extension = dir / file;
    try {
      DevServer server(config);
      ADD_FAILURE() << file << " loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
  }
}

TEST(DevServerConfig, ErrorsNameTheKey) {
  struct Case {
    const char* json;
    const char* expect;
  };
  const Case cases[] = {
      {"{", "invalid JSON at offset"},
      {"[]", "top level: must be an object"},
      {"{}", "\"zones\" must be a non-empty array"},
      {R"({"tcpPort": 70000, "zones": [{"name": "z"}]})", "tcpPort: 70000 is outside 0..65535"},
      {R"({"zones": [{"rooms": []}]})", "zones[0]: \"name\" is required"},
      {R"({"zones": [{"name": "z", "rooms": [{"name": "a"}, {"name": "a"}]}]})", "zones[0].rooms[1]: room name \"a\" is used twice"},
      {R"({"zones": [{"name": "z", "rooms": [{"name": "a", "maxUsers": "ten"}]}]})", "zones[0].rooms[0].maxUsers: must be an integer"},
      {R"({"zones": [{"name": "z", "rooms": [{"name": "a", "variables": {"v": [1]}}]}]})", "variables.v: a room variable must be"},
  };
  for (const auto& c : cases) {
    try {
      ParseConfig(c.json, ".", "test.json");
      ADD_FAILURE() << c.json << " parsed";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("test.json", 0), 0u) << e.what();
    }
  }
}

TEST(DevServerConfig, TheSampleConfigurationLoadsAndServes) {
  auto config = LoadConfig(std::filesystem::path(QUEN_SOURCE_DIR) / "tools/devserver/zones/devserver.json");
  ASSERT_EQ(config.zones.size(), 1u);
  EXPECT_EQ(config.zones[0].name, "casino");
  config.tcp_port = 0;
  config.ws_port = 0;
  DevServer server(config);
  server.Start();
  Recorder a(sfs::SmartFox::Create());
  sfs::testing::ConnectAndLogin(a, server.TcpPort(), "sample");
  a->Send(sfs::ExtensionRequest("joinSlots"));
  ASSERT_TRUE(a.WaitFor(sfs::EventType::RoomJoin));
  const sfs::Event* r = a.WaitFor(sfs::EventType::ExtensionResponse);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetString("cmd"), "joinSlots");
  EXPECT_EQ(r->GetObject("params")->GetInt("c"), 0);
}

TEST(DevServer, RoomsWithTheirOwnExtensionRouteRoomRequestsToIt) {
  auto dir = std::filesystem::path(QUEN_BINARY_DIR) / "devserver_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "room.lua") << R"(
    return { onRequest = function(user, cmd, params, room)
      server.send(user, "room:" .. cmd, { players = #server.roomUsers(room), where = room.name }, room)
    end })";
  auto config = Config();
  config.zones[0].rooms[1].extension = dir / "room.lua";
  DevServer server(config);
  server.Start();
  Recorder a(sfs::SmartFox::Create());
  sfs::testing::ConnectAndLogin(a, server.TcpPort(), "alice");
  a->Send(sfs::JoinRoomRequest("SlotRoom1"));
  ASSERT_TRUE(a.WaitFor(sfs::EventType::RoomJoin));
  a->Send(sfs::ExtensionRequest("spin", nullptr, a->LastJoinedRoom()));
  const sfs::Event* room = a.WaitFor(sfs::EventType::ExtensionResponse);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->GetString("cmd"), "room:spin");
  EXPECT_EQ(room->GetObject("params")->GetInt("players"), 1);
  a->Send(sfs::ExtensionRequest("spin"));  // zone level: the zone's extension answers
  const sfs::Event* zone = a.WaitFor(sfs::EventType::ExtensionResponse);
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->GetString("cmd"), "spin");
}

// Starts the server binary with these arguments; returns its process and the line it printed
// once listening ("devserver tcp N [ws M]").
std::pair<pid_t, std::string> StartServerProcess(std::vector<std::string> args) {
  std::string binary = std::string(QUEN_BINARY_DIR) + "/tools/devserver/quen_devserver_main";
  args.insert(args.begin(), binary);
  int out[2];
  if (pipe(out) != 0) return {-1, "pipe failed"};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  return {pid, line};
}

// --websocket, or any --ws-port, serves WebSocket whatever the configuration file says.
TEST(DevServerCommand, WebSocketCanBeTurnedOnFromTheCommandLine) {
  auto dir = std::filesystem::path(QUEN_BINARY_DIR) / "devserver_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "tcp_only.json") << R"({"tcpPort": 0, "wsPort": 0, "websocket": false, "zones": [{"name": "casino"}]})";
  std::string config = (dir / "tcp_only.json").string();
  struct Case {
    std::vector<std::string> args;
    bool websocket;
  };
  const Case cases[] = {
      {{"--config", config}, false},
      {{"--config", config, "--websocket"}, true},
      {{"--config", config, "--ws-port", "0"}, true},
  };
  for (const auto& c : cases) {
    auto [pid, line] = StartServerProcess(c.args);
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(line.rfind("devserver tcp ", 0), 0u) << line;
    EXPECT_EQ(line.find(" ws ") != std::string::npos, c.websocket) << c.args.back() << ": " << line;
  }
}

TEST(DevServerCommand, TheServerProcessShutsDownCleanlyOnSigterm) {
  std::string config = std::string(QUEN_SOURCE_DIR) + "/tools/devserver/zones/devserver.json";
  auto [pid, line] = StartServerProcess({"--config", config, "--tcp-port", "0", "--ws-port", "0"});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(line.rfind("devserver tcp ", 0), 0u) << line;
  uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(14)));
  {
    sfs::ClientSettings settings;
    settings.use_reconnection = false;  // the sample zone grants resumption; this client wants the plain loss
    Recorder a(sfs::SmartFox::Create(settings));
    sfs::testing::ConnectAndLogin(a, port, "visitor");
    kill(pid, SIGTERM);
    const sfs::Event* lost = a.WaitFor(sfs::EventType::ConnectionLost);  // connections are closed, not abandoned
    ASSERT_TRUE(lost);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DevServerCommand, BadArgumentsAndConfigsFailWithAMessage) {
  EXPECT_NE(RunCommand({"--tcp-port", "nope"}), 0);
  EXPECT_NE(RunCommand({"--config", "/no/such/file.json"}), 0);
}

}  // namespace
}  // namespace quen::devserver
