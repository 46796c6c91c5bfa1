#include "tools/devserver/server.h"

#include <atomic>
#include <deque>
#include <vector>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <set>
#include <thread>
#include <utility>

#include <sys/random.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/sfs/packet.h"
#include "platform/sfs/protocol.h"
#include "tools/devserver/lua_host.h"

namespace quen::devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace p = sfs::protocol;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using PacketPtr = std::shared_ptr<const sfs::Bytes>;

inline constexpr const char* kWebSocketPath = "/BlueBox/websocket";

// ---------------------------------------------------------------------------------------------
// Transports. A session frames packets for one connection; all of its work runs on the server's
// thread, and it reports every message and its own end to the server.

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(DevServer::Impl& server, int id, std::string peer) : server_(server), id_(id), peer_(std::move(peer)) {}
  virtual ~Session() = default;

  virtual void Start() = 0;
  virtual void CloseNow() = 0;
  // Whether a client on this transport can come back with its reconnection token.
  virtual bool CanResume() const { return true; }

  // Queues a packet; packets go out one at a time, in order. A client that stops reading would
  // make the queue grow without bound: past the server's limit the connection is dropped instead.
  void Deliver(PacketPtr packet);

  // Ends the connection once the queued packets are written.
  void CloseAfterWrites() {
    closing_ = true;
    if (writes_.empty()) CloseNow();
  }

  int Id() const { return id_; }
  const std::string& Peer() const { return peer_; }

  bool handshaken = false;
  bool resumable = true;  // false once the server itself ends the session
  std::string token;
  int user_id = -1;
  const Clock::time_point opened = Clock::now();
  Clock::time_point last_activity = opened;

 protected:
  void Received(sfs::Message message);
  void Failed(const std::string& reason);  // malformed input: drop this connection
  void Ended();

  // The transport writes whole packets from the front of the queue, as many as it gathers into
  // one write, and calls `done`; it returns how many it took.
  using WriteDone = std::function<void(const boost::system::error_code&)>;
  virtual size_t AsyncWrite(const std::deque<PacketPtr>& queue, WriteDone done) = 0;
  virtual bool Ready() const { return true; }

  DevServer::Impl& server_;
  int id_;
  std::string peer_;
  bool ended_ = false;

 private:
  void WriteNext() {
    auto taken = std::make_shared<size_t>(0);
    *taken = AsyncWrite(writes_, [self = shared_from_this(), this, taken](const boost::system::error_code& ec) {
      if (ended_) return;
      if (ec) return CloseNow();
      for (size_t i = 0; i < *taken; ++i) {
        Dequeued(writes_.front()->size());
        writes_.pop_front();
      }
      if (!writes_.empty()) return WriteNext();
      if (closing_) CloseNow();
    });
  }
  void Dequeued(size_t bytes);

  std::deque<PacketPtr> writes_;
  size_t queued_bytes_ = 0;  // of the packets in writes_, the one being written included
  bool closing_ = false;
  bool overflowed_ = false;
};

class TcpSession : public Session {
 public:
  TcpSession(DevServer::Impl& server, int id, std::string peer, tcp::socket socket, size_t max_packet)
      : Session(server, id, std::move(peer)), socket_(std::move(socket)), reader_(max_packet) {}

  void Start() override { Read(); }

  void CloseNow() override {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    Ended();
  }

 private:
  void Read() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this(), this](const boost::system::error_code& ec, size_t n) {
      if (ended_) return;
      if (ec) return CloseNow();
      try {
        reader_.Feed(std::span<const uint8_t>(buffer_.data(), n));
        sfs::Message m;
        while (!ended_ && reader_.Next(m)) Received(std::move(m));
      } catch (const std::exception& e) {
        return Failed(e.what());
      }
      if (!ended_) Read();
    });
  }

  // Packets queued while a write was out go in the next write together: with a busy room each
  // member is sent many small packets a frame, and one system call apiece is what costs.
  size_t AsyncWrite(const std::deque<PacketPtr>& queue, WriteDone done) override {
    static constexpr size_t kMaxGather = 64, kMaxGatherBytes = 256 * 1024;
    gather_.clear();
    size_t bytes = 0;
    for (const PacketPtr& packet : queue) {
      if (gather_.size() == kMaxGather || (!gather_.empty() && bytes + packet->size() > kMaxGatherBytes)) break;
      gather_.push_back(asio::buffer(*packet));
      bytes += packet->size();
    }
    asio::async_write(socket_, gather_, [done = std::move(done)](const boost::system::error_code& ec, size_t) { done(ec); });
    return gather_.size();
  }

  tcp::socket socket_;
  std::vector<asio::const_buffer> gather_;  // the packets of the write under way
  sfs::PacketReader reader_;
  std::array<uint8_t, 16384> buffer_{};
};

// One binary WebSocket message carries exactly one packet, header included.
class WsSession : public Session {
  static constexpr size_t kFrameSlack = 1024;

 public:
  WsSession(DevServer::Impl& server, int id, std::string peer, tcp::socket socket, size_t max_packet)
      : Session(server, id, std::move(peer)), ws_(std::move(socket)), max_packet_(max_packet) {}

  void Start() override {
    parser_.emplace();
    parser_->body_limit(8192);
    http::async_read(ws_.next_layer(), buffer_, *parser_, [self = shared_from_this(), this](const boost::system::error_code& ec, size_t) {
      if (ended_) return;
      if (ec) return CloseNow();
      auto request = parser_->release();
      if (!websocket::is_upgrade(request) || request.target() != kWebSocketPath) {
        http::response<http::string_body> res{http::status::not_found, request.version()};
        res.set(http::field::content_type, "text/plain");
        res.body() = std::string("the game server listens at ") + kWebSocketPath + "\n";
        res.prepare_payload();
        boost::system::error_code ignored;
        http::write(ws_.next_layer(), res, ignored);
        return Failed(fmt::format("HTTP request for {} is not a WebSocket upgrade at {}", std::string(request.target()), kWebSocketPath));
      }
      // A memory guard only: the packet's own header is checked against the limit, with a clear
      // reason, for anything up to this size.
      ws_.read_message_max(max_packet_ + kFrameSlack);
      ws_.binary(true);
      // A client may send its first frames right behind the upgrade request, in the same read:
      // those bytes belong to the WebSocket stream, which takes them behind the request.
      std::ostringstream head;
      head << request;
      replay_ = head.str();
      auto rest = buffer_.data();
      replay_.append(static_cast<const char*>(rest.data()), rest.size());
      buffer_.consume(buffer_.size());
      ws_.async_accept(asio::buffer(replay_), [self, this](const boost::system::error_code& ec2) {
        if (ended_) return;
        replay_.clear();
        if (ec2) return CloseNow();
        accepted_ = true;
        Read();
      });
    });
  }

  void CloseNow() override {
    boost::system::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
    Ended();
  }

 private:
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this(), this](const boost::system::error_code& ec, size_t) {
      if (ended_) return;
      if (ec == websocket::error::message_too_big) return Failed(fmt::format("WebSocket message over {} bytes", max_packet_ + kFrameSlack));
      if (ec) return CloseNow();
      if (!ws_.got_binary()) return Failed("a text WebSocket message is not a packet");
      auto data = buffer_.data();
      std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data.data()), data.size());
      try {
        sfs::Message m = sfs::PacketReader::DecodeWhole(bytes, max_packet_);
        buffer_.consume(buffer_.size());
        Received(std::move(m));
      } catch (const std::exception& e) {
        return Failed(e.what());
      }
      if (!ended_) Read();
    });
  }

  bool Ready() const override { return accepted_; }
  // The JavaScript client does not resume sessions: its user goes the moment its socket closes,
  // instead of lingering as a ghost that holds its name for the zone's reconnection time.
  bool CanResume() const override { return false; }

  size_t AsyncWrite(const std::deque<PacketPtr>& queue, WriteDone done) override {
    ws_.async_write(asio::buffer(*queue.front()), [done = std::move(done)](const boost::system::error_code& ec, size_t) { done(ec); });
    return 1;
  }

  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string replay_;  // the upgrade request and what followed it, until the accept is done
  size_t max_packet_;
  bool accepted_ = false;
};

// ---------------------------------------------------------------------------------------------
// Server state: zones, rooms and users, all owned by the server thread.

// A session token resumes a dropped session, so it must not follow from the tokens others were
// shown: 128 bits from the kernel's random source, as hex. Throws when that source fails.
std::string NewSessionToken() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("no session token: getrandom failed: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  std::string token;
  for (uint8_t b : bytes) token += fmt::format("{:02x}", b);
  return token;
}

struct ServerUser {
  int id;
  std::string name;
  std::string zone;
  std::shared_ptr<sfs::User> data;  // variables and player ids per room
  std::weak_ptr<Session> session;
  std::set<int> rooms;
  std::vector<int> join_order;  // the rooms in `rooms`, the last joined last
  std::string token;
  std::unique_ptr<asio::steady_timer> expiry;  // set while the session is suspended
  bool logged_in = false;  // false while the login handler runs: clients do not know the user yet
};

struct ServerRoom {
  sfs::RoomPtr room;
  std::string zone;
  std::string password;
  int module = -1;
  std::vector<int> members;  // user ids in join order
};

struct ZoneState {
  std::string name;
  int module = -1;
  int reconnection_seconds = 0;
  std::vector<int> room_ids;
  std::map<std::string, int, std::less<>> users_by_name;
};

// One listening socket. An accept that fails for want of descriptors or memory fails again at
// once, so such a failure pauses the listener for a growing delay (never above kMaxPause, so a
// waiting client is taken soon after descriptors come back) instead of spinning; the shortage is
// logged once when it starts and once when it ends.
struct Listener {
  static constexpr std::chrono::milliseconds kFirstPause{10}, kMaxPause{250};
  Listener(asio::io_context& io, bool ws) : acceptor(io), retry(io), websocket(ws) {}
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  bool websocket;
  std::chrono::milliseconds pause{0};  // 0: not in a shortage
  uint64_t failed_accepts = 0;
};

bool IsResourceShortage(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Reports what can come in floods (refused or silent connections): the first one at once, then at
// most one line a second with the number seen since and the peer of the latest.
class FloodLog {
 public:
  explicit FloodLog(std::string what) : what_(std::move(what)) {}

  void Note(const std::string& peer) {
    ++pending_;
    latest_ = peer;
    if (Clock::now() - last_ >= std::chrono::seconds(1)) Flush();
  }

  // Called at least once a second.
  void Flush() {
    if (!pending_ || Clock::now() - last_ < std::chrono::seconds(1)) return;
    quen::log::Warningf("[devserver] {} {} (latest from {})", pending_, what_, latest_);
    pending_ = 0;
    last_ = Clock::now();
  }

 private:
  std::string what_;
  std::string latest_;
  uint64_t pending_ = 0;
  Clock::time_point last_{};
};

// Descriptors the process holds now; every client needs one more.
size_t OpenDescriptors() {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

struct DevServer::Impl : ExtensionApi {
  explicit Impl(ServerConfig c)
      : config(std::move(c)), tcp_listener(io, false), ws_listener(io, true), idle_timer(io), lua(std::make_unique<LuaHost>(*this)) {
    int room_id = 1;
    for (const auto& zc : config.zones) {
      ZoneState zone;
      zone.name = zc.name;
      zone.reconnection_seconds = zc.reconnection_seconds;
      if (!zc.extension.empty()) zone.module = lua->LoadModule(zc.extension);
      for (const auto& rc : zc.rooms) {
        ServerRoom r;
        r.room = std::make_shared<sfs::Room>(room_id, rc.name, rc.group);
        r.room->is_game = rc.is_game;
        r.room->is_hidden = rc.is_hidden;
        r.room->is_password_protected = !rc.password.empty();
        r.room->max_users = rc.max_users;
        r.room->max_spectators = rc.max_spectators;
        for (const auto& v : rc.variables) r.room->SetVariable(v);
        r.zone = zc.name;
        r.password = rc.password;
        r.module = rc.extension.empty() ? -1 : lua->LoadModule(rc.extension);
        zone.room_ids.push_back(room_id);
        rooms.emplace(room_id++, std::move(r));
      }
      zones.emplace(zone.name, std::move(zone));
    }
  }

  ServerConfig config;
  asio::io_context io;
  Listener tcp_listener;
  Listener ws_listener;
  size_t max_clients = 0;  // the configured limit, kept below the descriptor limit (Start)
  FloodLog full_log{"connections refused: the server is full"};
  FloodLog no_handshake_log{fmt::format("connections dropped: no handshake within {} s", config.handshake_timeout_seconds)};
  asio::steady_timer idle_timer;
  std::thread thread;
  std::atomic<uint16_t> tcp_port{0}, ws_port{0};
  std::atomic<size_t> connection_count{0};
  std::atomic<uint64_t> request_count{0};
  std::atomic<size_t> queued_bytes{0};
  bool running = false;
  mutable std::mutex seen_mutex;  // the server's thread writes `seen`, Seen() reads it
  Observed seen;
  // What peers send is kept in `seen` up to this many entries a list (and names a map): enough
  // for a report, bounded under a flood.
  static constexpr size_t kSeenLimit = 1000;

  std::map<int, std::shared_ptr<Session>> sessions;
  int next_session_id = 1;
  int next_user_id = 1;
  std::map<std::string, ZoneState, std::less<>> zones;
  std::map<int, ServerRoom> rooms;
  std::map<int, std::shared_ptr<ServerUser>> users;
  std::map<std::string, int> suspended;  // session token → user id
  std::unique_ptr<LuaHost> lua;

  // ---- connections ----

  void Listen(tcp::acceptor& acceptor, uint16_t port, std::atomic<uint16_t>& bound) {
    tcp::endpoint endpoint(asio::ip::make_address(config.host), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    bound = acceptor.local_endpoint().port();
  }

  void Accept(Listener& l) {
    l.acceptor.async_accept([this, &l](const boost::system::error_code& ec, tcp::socket socket) {
      if (!l.acceptor.is_open() || !running) return;
      if (ec && IsResourceShortage(ec)) return PauseAccepting(l, ec);
      if (!ec && l.pause.count()) {
        quen::log::Infof("[devserver] accepting connections on port {} again ({} accepts failed meanwhile)",
                         l.acceptor.local_endpoint().port(), l.failed_accepts);
        l.pause = std::chrono::milliseconds{0};
        l.failed_accepts = 0;
      }
      if (!ec) Admit(std::move(socket), l.websocket);
      Accept(l);  // other errors (a peer that gave up before we took it) concern one connection
    });
  }

  void PauseAccepting(Listener& l, const boost::system::error_code& ec) {
    if (!l.pause.count()) {
      quen::log::Warningf("[devserver] cannot accept connections on port {}: {}; retrying until descriptors free up",
                          l.acceptor.local_endpoint().port(), ec.message());
      l.pause = Listener::kFirstPause;
    } else {
      l.pause = std::min(l.pause * 2, Listener::kMaxPause);
    }
    ++l.failed_accepts;
    l.retry.expires_after(l.pause);
    l.retry.async_wait([this, &l](const boost::system::error_code& wait_ec) {
      if (!wait_ec && running) Accept(l);
    });
  }

  // Each client holds a descriptor, so more clients than descriptors left would end in failed
  // accepts: the limit is lowered, with a warning, below what the process may still open.
  void FitClientLimitToDescriptors() {
    constexpr size_t kReserve = 32;  // listeners, Lua extensions' files, the log, the resolver
    max_clients = config.max_clients;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    size_t kept = OpenDescriptors() + kReserve;
    size_t room = limit.rlim_cur > kept ? static_cast<size_t>(limit.rlim_cur) - kept : 1;
    if (max_clients <= room) return;
    quen::log::Warningf("[devserver] maxClients {} lowered to {}: the process may open {} descriptors and keeps {} of them for itself",
                        max_clients, room, static_cast<uint64_t>(limit.rlim_cur), kept);
    max_clients = room;
  }

  void Admit(tcp::socket socket, bool websocket) {
    boost::system::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    std::string peer = ec ? "?" : fmt::format("{}:{}", remote.address().to_string(), remote.port());
    if (sessions.size() >= max_clients) {
      full_log.Note(peer);
      socket.close(ec);
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    int id = next_session_id++;
    std::shared_ptr<Session> session;
    if (websocket) {
      session = std::make_shared<WsSession>(*this, id, peer, std::move(socket), config.max_packet_size);
    } else {
      session = std::make_shared<TcpSession>(*this, id, peer, std::move(socket), config.max_packet_size);
    }
    sessions.emplace(id, session);
    connection_count = sessions.size();
    session->Start();
  }

  // One timer walks the connections for both deadlines: the handshake (a connection that says
  // nothing holds a client slot) and the idle timeout (a silent logged-in client).
  void ScheduleSweep() {
    auto handshake = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(config.handshake_timeout_seconds));
    auto idle = std::chrono::milliseconds(int64_t{config.idle_timeout_seconds} * 1000);
    std::chrono::milliseconds period{1000};
    for (auto limit : {handshake, idle})
      if (limit.count() > 0) period = std::min(period, std::max(limit / 4, std::chrono::milliseconds{10}));
    idle_timer.expires_after(period);
    idle_timer.async_wait([this, handshake, idle](const boost::system::error_code& ec) {
      if (ec || !running) return;
      auto now = Clock::now();
      std::vector<std::shared_ptr<Session>> silent, idle_ones;
      for (const auto& [id, s] : sessions) {
        if (!s->handshaken && handshake.count() > 0 && now - s->opened > handshake)
          silent.push_back(s);
        else if (idle.count() > 0 && now - s->last_activity > idle)
          idle_ones.push_back(s);
      }
      for (const auto& s : silent) {
        no_handshake_log.Note(s->Peer());
        s->resumable = false;
        s->CloseNow();
      }
      for (const auto& s : idle_ones) {
        quen::log::Infof("[devserver] disconnecting connection {} ({}): idle for more than {} s", s->Id(), s->Peer(), config.idle_timeout_seconds);
        auto params = sfs::SFSObject::New();
        params->PutByte(p::kKeyDisconnectionReason, p::kReasonIdle);
        SendSystem(*s, p::kClientDisconnection, params);
        s->resumable = false;
        s->CloseAfterWrites();
      }
      full_log.Flush();
      no_handshake_log.Flush();
      ScheduleSweep();
    });
  }

  void OnEnded(Session& session) {
    auto keep = sessions.count(session.Id()) ? sessions[session.Id()] : nullptr;
    sessions.erase(session.Id());
    connection_count = sessions.size();
    if (session.user_id < 0) return;
    auto it = users.find(session.user_id);
    if (it == users.end()) return;
    auto user = it->second;
    if (auto current = user->session.lock(); current && current.get() != &session) return;  // already resumed elsewhere
    const ZoneState& zone = zones.at(user->zone);
    if (running && session.resumable && session.CanResume() && zone.reconnection_seconds > 0) {
      Suspend(user, zone.reconnection_seconds);
    } else {
      RemoveUser(user);
    }
  }

  void Suspend(const std::shared_ptr<ServerUser>& user, int seconds) {
    user->session.reset();
    suspended[user->token] = user->id;
    user->expiry = std::make_unique<asio::steady_timer>(io, std::chrono::seconds(seconds));
    user->expiry->async_wait([this, id = user->id](const boost::system::error_code& ec) {
      if (ec) return;
      auto it = users.find(id);
      if (it == users.end() || !it->second->session.expired()) return;
      quen::log::Infof("[devserver] session of {} expired without reconnection", it->second->name);
      RemoveUser(it->second);
    });
  }

  // ---- sending ----

  PacketPtr Encode(uint8_t controller, int16_t action, sfs::ObjectPtr params) {
    try {
      return std::make_shared<const sfs::Bytes>(sfs::EncodePacket({controller, action, std::move(params)}, config.compression_threshold));
    } catch (const std::exception& e) {
      quen::log::Errorf("[devserver] cannot encode message (controller {}, action {}): {}", controller, action, e.what());
      return nullptr;
    }
  }

  void SendSystem(Session& s, int16_t action, sfs::ObjectPtr params) {
    if (auto packet = Encode(p::kSystemController, action, std::move(params))) s.Deliver(packet);
  }

  void SendError(Session& s, int16_t action, int16_t code, std::vector<std::string> args) {
    auto params = sfs::SFSObject::New();
    params->PutShort(p::kKeyErrorCode, code);
    params->PutUtfStringArray(p::kKeyErrorParams, std::move(args));
    SendSystem(s, action, params);
  }

  std::shared_ptr<Session> SessionOf(int user_id) {
    auto it = users.find(user_id);
    return it == users.end() ? nullptr : it->second->session.lock();
  }

  void SendToUsers(const std::vector<int>& user_ids, const PacketPtr& packet) {
    if (!packet) return;
    for (int id : user_ids)
      if (auto s = SessionOf(id)) s->Deliver(packet);
  }

  // ---- model helpers ----

  ServerUser* UserOf(const Session& s) {
    auto it = users.find(s.user_id);
    return it == users.end() ? nullptr : it->second.get();
  }

  ServerRoom* RoomOf(int id) {
    auto it = rooms.find(id);
    return it == rooms.end() ? nullptr : &it->second;
  }

  ServerRoom* RoomByName(const std::string& zone, std::string_view name) {
    for (auto& [id, r] : rooms)
      if (r.zone == zone && r.room->Name() == name) return &r;
    return nullptr;
  }

  int FreePlayerId(const ServerRoom& r) {
    std::set<int> taken;
    for (int id : r.members) taken.insert(users.at(id)->data->PlayerIdIn(*r.room));
    for (int candidate = 1; candidate <= r.room->max_users; ++candidate)
      if (!taken.count(candidate)) return candidate;
    return 0;
  }

  void CountMembers(ServerRoom& r) {
    int players = 0, spectators = 0;
    for (int id : r.members) (users.at(id)->data->PlayerIdIn(*r.room) < 0 ? spectators : players)++;
    r.room->user_count = players;
    r.room->spectator_count = spectators;
  }

  UserView ViewOf(const ServerUser& u, const ServerRoom* r) {
    return UserView{u.id, u.name, r ? u.data->PlayerIdIn(*r->room) : 0};
  }
  static RoomView ViewOf(const ServerRoom& r) { return RoomView{r.room->Id(), r.room->Name(), r.room->GroupId()}; }

  int ModuleFor(const ServerRoom* r, const std::string& zone) {
    if (r && r->module >= 0) return r->module;
    auto it = zones.find(zone);
    return it == zones.end() ? -1 : it->second.module;
  }

  // Adds the user to the room, answers the joiner and tells the others. Empty on success.
  std::string Join(ServerUser& user, ServerRoom& r, bool as_spectator, const std::string& password, Session* answer_to) {
    auto fail = [&](int16_t code, std::vector<std::string> args) {
      std::string text = p::ErrorMessage(code, args);
      if (answer_to) SendError(*answer_to, p::kJoinRoom, code, std::move(args));
      return text;
    };
    if (user.rooms.count(r.room->Id())) return fail(p::kErrUserAlreadyJoined, {user.name});
    if (!r.password.empty() && password != r.password) return fail(p::kErrRoomWrongPassword, {r.room->Name()});
    CountMembers(r);
    int player_id = 0;
    if (r.room->is_game) {
      if (as_spectator) {
        if (r.room->spectator_count >= r.room->max_spectators) return fail(p::kErrRoomFull, {r.room->Name()});
        player_id = -1;
      } else {
        player_id = FreePlayerId(r);
        if (player_id == 0) return fail(p::kErrRoomFull, {r.room->Name()});
      }
    } else if (r.room->user_count >= r.room->max_users) {
      return fail(p::kErrRoomFull, {r.room->Name()});
    }
    user.data->SetPlayerId(r.room->Id(), player_id);
    r.members.push_back(user.id);
    user.rooms.insert(r.room->Id());
    user.join_order.push_back(r.room->Id());
    CountMembers(r);
    {
      std::lock_guard lock(seen_mutex);
      if (seen.room_joins.size() < kSeenLimit) seen.room_joins.push_back(r.room->Name());
    }

    auto answer = sfs::SFSObject::New();
    answer->PutSFSArray(p::kKeyRoom, r.room->ToArray());
    auto list = sfs::SFSArray::New();
    for (int id : r.members) list->AddSFSArray(users.at(id)->data->ToArray(r.room->Id()));
    answer->PutSFSArray(p::kKeyUserList, list);
    if (auto s = user.session.lock()) SendSystem(*s, p::kJoinRoom, answer);

    auto enter = sfs::SFSObject::New();
    enter->PutInt(p::kKeyR, r.room->Id());
    enter->PutSFSArray(p::kKeyU, user.data->ToArray(r.room->Id()));
    std::vector<int> others;
    for (int id : r.members)
      if (id != user.id) others.push_back(id);
    SendToUsers(others, Encode(p::kSystemController, p::kUserEnterRoom, enter));
    TellCounts(r);

    if (int module = ModuleFor(&r, user.zone); module >= 0) {
      RoomView rv = ViewOf(r);
      lua->CallHook(module, "onUserJoinRoom", ViewOf(user, &r), &rv);
    }
    return {};
  }

  void Leave(ServerUser& user, ServerRoom& r) {
    if (!user.rooms.count(r.room->Id())) return;
    auto exit = sfs::SFSObject::New();
    exit->PutInt(p::kKeyR, r.room->Id());
    exit->PutInt(p::kKeyU, user.id);
    SendToUsers(r.members, Encode(p::kSystemController, p::kUserExitRoom, exit));  // the leaver included
    std::erase(r.members, user.id);
    user.rooms.erase(r.room->Id());
    std::erase(user.join_order, r.room->Id());
    user.data->RemovePlayerId(r.room->Id());
    TellCounts(r);
  }

  // The room a request that names none is about: the one joined last, as clients count it.
  ServerRoom* LastJoined(const ServerUser& user) { return user.join_order.empty() ? nullptr : RoomOf(user.join_order.back()); }

  // Every client that knows the room (all of the zone, which sees every group; only the
  // members of a hidden room) is told its new counts of players and spectators.
  void TellCounts(ServerRoom& r) {
    CountMembers(r);
    auto msg = sfs::SFSObject::New();
    msg->PutInt(p::kKeyR, r.room->Id());
    msg->PutShort(p::kKeyUserCount, static_cast<int16_t>(r.room->user_count));
    msg->PutShort(p::kKeySpectatorCount, static_cast<int16_t>(r.room->spectator_count));
    std::vector<int> audience;
    if (r.room->is_hidden) {
      audience = r.members;
    } else if (auto zone = zones.find(r.zone); zone != zones.end()) {
      for (const auto& [name, id] : zone->second.users_by_name) audience.push_back(id);
    }
    SendToUsers(audience, Encode(p::kSystemController, p::kUserCountChange, msg));
  }

  void RemoveUser(const std::shared_ptr<ServerUser>& user) {
    for (int room_id : std::set<int>(user->rooms))
      if (auto* r = RoomOf(room_id)) Leave(*user, *r);
    auto zone = zones.find(user->zone);
    if (zone != zones.end()) {
      zone->second.users_by_name.erase(user->name);
      if (zone->second.module >= 0) lua->CallHook(zone->second.module, "onUserLeave", ViewOf(*user, nullptr), nullptr);
    }
    suspended.erase(user->token);
    users.erase(user->id);
  }

  std::vector<int> Audience(const ServerUser& user) {
    std::set<int> ids{user.id};
    for (int room_id : user.rooms)
      if (auto* r = RoomOf(room_id)) ids.insert(r->members.begin(), r->members.end());
    return {ids.begin(), ids.end()};
  }

  static std::vector<sfs::Variable> ReadVariables(const sfs::SFSObject& params) {
    std::vector<sfs::Variable> vars;
    if (auto list = params.GetSFSArray(p::kKeyVarList))
      for (size_t i = 0; i < list->Size(); ++i)
        if (auto a = list->GetSFSArray(i)) vars.push_back(sfs::Variable::FromArray(*a));
    return vars;
  }

  static sfs::ArrayPtr VariableArray(const std::vector<sfs::Variable>& vars, bool room) {
    auto list = sfs::SFSArray::New();
    for (const auto& v : vars) list->AddSFSArray(v.ToArray(room));
    return list;
  }

  // ---- ExtensionApi (the Lua side) ----

  void SendExtension(int user_id, const std::string& cmd, sfs::ObjectPtr params, int room_id) override {
    auto s = SessionOf(user_id);
    if (!s) return;
    auto msg = sfs::SFSObject::New();
    msg->PutUtfString(p::kKeyExtCommand, cmd);
    msg->PutSFSObject(p::kKeyExtParams, std::move(params));
    if (room_id >= 0) msg->PutInt(p::kKeyExtRoom, room_id);
    if (auto packet = Encode(p::kExtensionController, p::kCallExtension, msg)) s->Deliver(packet);
  }

  std::string BroadcastExtension(int room_id, const std::string& cmd, sfs::ObjectPtr params) override {
    auto* r = RoomOf(room_id);
    if (!r) return fmt::format("no room with id {}", room_id);
    auto msg = sfs::SFSObject::New();
    msg->PutUtfString(p::kKeyExtCommand, cmd);
    msg->PutSFSObject(p::kKeyExtParams, std::move(params));
    msg->PutInt(p::kKeyExtRoom, room_id);
    SendToUsers(r->members, Encode(p::kExtensionController, p::kCallExtension, msg));
    return {};
  }

  std::string SetUserVariables(int user_id, const std::vector<sfs::Variable>& vars) override {
    auto it = users.find(user_id);
    if (it == users.end()) return fmt::format("no user with id {}", user_id);
    for (const auto& v : vars) it->second->data->SetVariable(v);
    {
      std::lock_guard lock(seen_mutex);
      const std::string& name = it->second->name;
      if (seen.user_numbers.count(name) || seen.user_numbers.size() < kSeenLimit) {
        auto& numbers = seen.user_numbers[name];
        for (const auto& v : vars) {
          if (!numbers.count(v.Name()) && numbers.size() >= kSeenLimit) continue;
          if (auto number = v.GetDoubleValue()) numbers[v.Name()] = *number;
          else if (auto whole = v.GetIntValue()) numbers[v.Name()] = *whole;
        }
      }
    }
    if (!it->second->logged_in) return {};  // the values travel with the user's data instead
    auto msg = sfs::SFSObject::New();
    msg->PutInt(p::kKeyU, user_id);
    msg->PutSFSArray(p::kKeyVarList, VariableArray(vars, false));
    SendToUsers(Audience(*it->second), Encode(p::kSystemController, p::kSetUserVariables, msg));
    return {};
  }

  std::string SetRoomVariables(int room_id, const std::vector<sfs::Variable>& vars) override {
    auto* r = RoomOf(room_id);
    if (!r) return fmt::format("no room with id {}", room_id);
    for (const auto& v : vars) r->room->SetVariable(v);
    auto msg = sfs::SFSObject::New();
    msg->PutInt(p::kKeyR, room_id);
    msg->PutSFSArray(p::kKeyVarList, VariableArray(vars, true));
    SendToUsers(r->members, Encode(p::kSystemController, p::kSetRoomVariables, msg));
    return {};
  }

  std::string JoinRoom(int user_id, const std::string& room_name, bool as_spectator) override {
    auto it = users.find(user_id);
    if (it == users.end()) return fmt::format("no user with id {}", user_id);
    auto* r = RoomByName(it->second->zone, room_name);
    if (!r) return fmt::format("no room \"{}\" in zone {}", room_name, it->second->zone);
    return Join(*it->second, *r, as_spectator, r->password, nullptr);
  }

  std::vector<UserView> RoomUsers(int room_id) override {
    std::vector<UserView> out;
    if (auto* r = RoomOf(room_id))
      for (int id : r->members) out.push_back(ViewOf(*users.at(id), r));
    return out;
  }

  std::string SessionToken(int user_id) override {
    auto it = users.find(user_id);
    return it == users.end() ? std::string() : it->second->token;
  }

  // ---- protocol ----

  void OnMessage(Session& s, const sfs::Message& m);
  // Every system action has one handler in SystemHandlerFor's table; those that need a logged-in
  // user go through LoggedIn, which ignores them (with a warning) before the login.
  using Handler = void (Impl::*)(Session& s, const sfs::Message& m);
  using UserHandler = void (Impl::*)(Session& s, ServerUser& user, const sfs::Message& m);
  static Handler SystemHandlerFor(int16_t action);
  template <UserHandler F>
  void LoggedIn(Session& s, const sfs::Message& m);
  void OnHandshake(Session& s, const sfs::Message& m);
  void OnLogin(Session& s, const sfs::Message& m);
  void OnLogout(Session& s, ServerUser& user, const sfs::Message& m);
  void OnJoinRoom(Session& s, ServerUser& user, const sfs::Message& m);
  void OnLeaveRoom(Session& s, ServerUser& user, const sfs::Message& m);
  void OnGenericMessage(Session& s, ServerUser& user, const sfs::Message& m);
  void OnSetUserVariables(Session& s, ServerUser& user, const sfs::Message& m);
  void OnSetRoomVariables(Session& s, ServerUser& user, const sfs::Message& m);
  void OnPlayerSwitch(Session& s, ServerUser& user, const sfs::Message& m);
  void OnExtension(Session& s, ServerUser& user, const sfs::Message& m);

  void Drop(Session& s, const std::string& reason) {
    quen::log::Warningf("[devserver] dropping connection {} ({}): {}", s.Id(), s.Peer(), reason);
    s.resumable = false;
    s.CloseNow();
  }
};

void Session::Deliver(PacketPtr packet) {
  if (ended_ || closing_ || overflowed_ || !Ready()) return;
  if (queued_bytes_ > 0 && queued_bytes_ + packet->size() > server_.config.max_outgoing_queue_bytes) {
    overflowed_ = true;
    // Dropped from its own turn of the loop: this may run while the server walks a room's members.
    asio::post(server_.io, [self = shared_from_this(), this] {
      Failed(fmt::format("more than {} bytes queued for a client that does not read", server_.config.max_outgoing_queue_bytes));
    });
    return;
  }
  queued_bytes_ += packet->size();
  server_.queued_bytes += packet->size();
  writes_.push_back(std::move(packet));
  if (writes_.size() == 1) WriteNext();
}

void Session::Dequeued(size_t bytes) {
  queued_bytes_ -= bytes;
  server_.queued_bytes -= bytes;
}

void Session::Received(sfs::Message message) {
  last_activity = Clock::now();
  server_.OnMessage(*this, message);
}

void Session::Failed(const std::string& reason) {
  if (ended_) return;
  server_.Drop(*this, reason);
}

void Session::Ended() {
  if (ended_) return;
  ended_ = true;
  Dequeued(queued_bytes_);
  server_.OnEnded(*this);
}

// ---- protocol: one handler per system action. Each names the state of the connection or of the
// user that it moves between: connected → handshaken → logged in, and within a login the rooms
// the user is in and its slot in each.

DevServer::Impl::Handler DevServer::Impl::SystemHandlerFor(int16_t action) {
  static constexpr p::ActionEntry<Handler> kTable[] = {
      {p::kHandshake, &Impl::OnHandshake},
      {p::kLogin, &Impl::OnLogin},
      {p::kLogout, &Impl::LoggedIn<&Impl::OnLogout>},
      {p::kJoinRoom, &Impl::LoggedIn<&Impl::OnJoinRoom>},
      {p::kLeaveRoom, &Impl::LoggedIn<&Impl::OnLeaveRoom>},
      {p::kGenericMessage, &Impl::LoggedIn<&Impl::OnGenericMessage>},
      {p::kSetUserVariables, &Impl::LoggedIn<&Impl::OnSetUserVariables>},
      {p::kSetRoomVariables, &Impl::LoggedIn<&Impl::OnSetRoomVariables>},
      {p::kSpectatorToPlayer, &Impl::LoggedIn<&Impl::OnPlayerSwitch>},
      {p::kPlayerToSpectator, &Impl::LoggedIn<&Impl::OnPlayerSwitch>},
  };
  return p::FindHandler(kTable, action);
}

void DevServer::Impl::OnMessage(Session& s, const sfs::Message& m) {
  try {
    bool system = m.controller == p::kSystemController;
    if (!s.handshaken && !(system && m.action == p::kHandshake)) return Drop(s, "the first packet must be the handshake");
    if (m.controller == p::kExtensionController) return LoggedIn<&Impl::OnExtension>(s, m);
    if (!system) return Drop(s, fmt::format("unknown controller {}", m.controller));
    if (Handler handler = SystemHandlerFor(m.action)) return (this->*handler)(s, m);
    quen::log::Warningf("[devserver] connection {} ({}): system action {} is not supported; ignored", s.Id(), s.Peer(), m.action);
  } catch (const std::exception& e) {
    Drop(s, fmt::format("malformed request (controller {}, action {}): {}", m.controller, m.action, e.what()));
  }
}

template <DevServer::Impl::UserHandler F>
void DevServer::Impl::LoggedIn(Session& s, const sfs::Message& m) {
  ServerUser* user = UserOf(s);
  if (!user) {
    quen::log::Warningf("[devserver] connection {} ({}) sent {} before logging in; ignored", s.Id(), s.Peer(),
                        m.controller == p::kSystemController ? p::ActionName(m.action) : fmt::format("controller {} action {}", m.controller, m.action));
    return;
  }
  (this->*F)(s, *user, m);
}

// Connected → handshaken: a fresh session token; or, with a reconnection token, the suspended
// user's session moves onto this connection (suspended → logged in).
void DevServer::Impl::OnHandshake(Session& s, const sfs::Message& m) {
  const sfs::SFSObject& params = *m.params;
  if (s.handshaken) return Drop(s, "second handshake on one connection");
  auto answer = sfs::SFSObject::New();
  if (const std::string* rt = params.GetUtfString(p::kKeyReconnectionToken)) {
    auto found = suspended.find(*rt);
    if (found == suspended.end()) {
      quen::log::Infof("[devserver] connection {} ({}): reconnection refused, no suspended session", s.Id(), s.Peer());
      SendError(s, p::kHandshake, p::kErrGeneric, {"Reconnection failed: the session has expired"});
      s.resumable = false;
      return s.CloseAfterWrites();
    }
    auto& user = users.at(found->second);
    suspended.erase(found);
    user->expiry.reset();
    user->session = s.shared_from_this();
    s.user_id = user->id;
    s.token = user->token;
    quen::log::Infof("[devserver] {} resumed the session on connection {}", user->name, s.Id());
  } else {
    s.token = NewSessionToken();
  }
  s.handshaken = true;
  answer->PutUtfString(p::kKeySessionToken, s.token);
  answer->PutInt(p::kKeyCompressionThreshold, static_cast<int32_t>(config.compression_threshold));
  answer->PutInt(p::kKeyMaxMessageSize, static_cast<int32_t>(config.max_packet_size));
  SendSystem(s, p::kHandshake, answer);
}

// Handshaken → logged in to a zone, once the zone's login handler accepts; a refusal leaves the
// connection handshaken.
void DevServer::Impl::OnLogin(Session& s, const sfs::Message& m) {
  const sfs::SFSObject& params = *m.params;
  const std::string* zone_name = params.GetUtfString(p::kKeyZoneName);
  std::string name = params.GetUtfString(p::kKeyUserName) ? *params.GetUtfString(p::kKeyUserName) : "";
  // Every refusal is logged with the reason the client is given.
  auto refuse = [&](int16_t code, std::vector<std::string> args) {
    quen::log::Warningf("[devserver] login of \"{}\" to zone \"{}\" refused (connection {}, {}): {}", name,
                        zone_name ? *zone_name : "", s.Id(), s.Peer(), p::ErrorMessage(code, args));
    SendError(s, p::kLogin, code, std::move(args));
  };
  if (s.user_id >= 0) return refuse(p::kErrAlreadyLoggedIn, {UserOf(s) ? UserOf(s)->name : "", zone_name ? *zone_name : ""});
  auto zone_it = zone_name ? zones.find(*zone_name) : zones.end();
  if (zone_it == zones.end()) return refuse(p::kErrZoneNotFound, {zone_name ? *zone_name : ""});
  ZoneState& zone = zone_it->second;
  int id = next_user_id++;
  if (name.empty()) name = fmt::format("Guest#{}", id);
  if (zone.users_by_name.count(name)) return refuse(p::kErrAlreadyLoggedIn, {name, zone.name});

  auto user = std::make_shared<ServerUser>();
  user->id = id;
  user->name = name;
  user->zone = zone.name;
  user->token = s.token;
  user->data = std::make_shared<sfs::User>(id, name);
  user->session = s.shared_from_this();
  users[id] = user;  // visible to the login handler (for checkPassword and variables)

  LuaHost::LoginResult result;
  if (zone.module >= 0) {
    const std::string* pw = params.GetUtfString(p::kKeyPassword);
    result = lua->CallLogin(zone.module, ViewOf(*user, nullptr), pw ? *pw : "", params.GetSFSObject(p::kKeyLoginParams));
  }
  if (!result.accepted) {
    users.erase(id);
    return refuse(p::kErrGeneric, {result.error});
  }
  zone.users_by_name[name] = id;
  s.user_id = id;
  user->logged_in = true;

  auto answer = sfs::SFSObject::New();
  answer->PutUtfString(p::kKeyZoneName, zone.name);
  answer->PutUtfString(p::kKeyUserName, name);
  answer->PutInt(p::kKeyUserId, id);
  answer->PutShort(p::kKeyPrivilegeId, 0);
  answer->PutShort(p::kKeyReconnectionSeconds, static_cast<int16_t>(s.CanResume() ? zone.reconnection_seconds : 0));
  auto list = sfs::SFSArray::New();
  for (int room_id : zone.room_ids) {
    auto& r = rooms.at(room_id);
    CountMembers(r);
    if (!r.room->is_hidden) list->AddSFSArray(r.room->ToArray());
  }
  answer->PutSFSArray(p::kKeyRoomList, list);
  answer->PutSFSObject(p::kKeyLoginParams, result.out ? result.out : sfs::SFSObject::New());
  SendSystem(s, p::kLogin, answer);
  {
    std::lock_guard lock(seen_mutex);
    if (seen.logins.size() < kSeenLimit) seen.logins.push_back(name);
  }
  quen::log::Infof("[devserver] {} logged in to zone {} (connection {})", name, zone.name, s.Id());
}

// Logged in → handshaken: the user leaves every room and the zone; the connection stays.
void DevServer::Impl::OnLogout(Session& s, ServerUser& user, const sfs::Message&) {
  std::string zone = user.zone;
  auto keep = users.at(user.id);
  RemoveUser(keep);
  s.user_id = -1;
  auto answer = sfs::SFSObject::New();
  answer->PutUtfString(p::kKeyZoneName, zone);
  SendSystem(s, p::kLogout, answer);
}

// Not in the room → in it (as a player or a spectator); then out of the room to leave: the one
// named, or without a name the room joined last (as the official clients expect), or none when
// the id is negative.
void DevServer::Impl::OnJoinRoom(Session& s, ServerUser& user, const sfs::Message& m) {
  const sfs::SFSObject& params = *m.params;
  ServerRoom* r = nullptr;
  if (auto id = params.GetInt(p::kKeyJoinRoomId)) {
    r = RoomOf(*id);
    if (r && r->zone != user.zone) r = nullptr;
  } else if (const std::string* name = params.GetUtfString(p::kKeyJoinRoomName)) {
    r = RoomByName(user.zone, *name);
  }
  if (!r) return SendError(s, p::kJoinRoom, p::kErrRoomNotFound, {});
  ServerRoom* old = nullptr;
  if (auto leave = params.GetInt(p::kKeyJoinRoomToLeave))
    old = *leave >= 0 ? RoomOf(*leave) : nullptr;
  else
    old = LastJoined(user);
  const std::string* password = params.GetUtfString(p::kKeyJoinPassword);
  if (!Join(user, *r, params.GetBool(p::kKeyJoinAsSpectator).value_or(false), password ? *password : "", &s).empty()) return;
  if (old && old != r) Leave(user, *old);
}

// In the room → out of it: the room named, or without a name the room joined last.
void DevServer::Impl::OnLeaveRoom(Session&, ServerUser& user, const sfs::Message& m) {
  auto id = m.params->GetInt(p::kKeyR);
  if (auto* r = id ? RoomOf(*id) : LastJoined(user)) Leave(user, *r);
}

// No state change: a public message to the members of a room the sender is in.
void DevServer::Impl::OnGenericMessage(Session&, ServerUser& user, const sfs::Message& m) {
  const sfs::SFSObject& params = *m.params;
  if (params.GetByte(p::kKeyMessageType).value_or(-1) != p::kPublicMessage) return;
  auto id = params.GetInt(p::kKeyR);
  ServerRoom* r = id ? RoomOf(*id) : nullptr;
  const std::string* text = params.GetText(p::kKeyMessage);
  if (!r || !user.rooms.count(r->room->Id()) || !text) return;
  auto msg = sfs::SFSObject::New();
  msg->PutByte(p::kKeyMessageType, p::kPublicMessage);
  msg->PutInt(p::kKeyR, r->room->Id());
  msg->PutInt(p::kKeyU, user.id);
  msg->PutUtfString(p::kKeyMessage, *text);
  if (auto extra = params.GetSFSObject(p::kKeyExtraParams)) msg->PutSFSObject(p::kKeyExtraParams, extra);
  SendToUsers(r->members, Encode(p::kSystemController, p::kGenericMessage, msg));
}

// The user's variables take new values, told to the user and everyone in its rooms.
void DevServer::Impl::OnSetUserVariables(Session&, ServerUser& user, const sfs::Message& m) {
  SetUserVariables(user.id, ReadVariables(*m.params));
}

// A room's variables take new values, set by one of its members and told to all of them.
void DevServer::Impl::OnSetRoomVariables(Session&, ServerUser& user, const sfs::Message& m) {
  auto id = m.params->GetInt(p::kKeyR);
  ServerRoom* r = id ? RoomOf(*id) : nullptr;
  if (!r || !user.rooms.count(r->room->Id())) return;
  SetRoomVariables(r->room->Id(), ReadVariables(*m.params));
}

// In a game room: spectator → player (the lowest free player id) or player → spectator, while a
// slot of the wanted kind is free.
void DevServer::Impl::OnPlayerSwitch(Session& s, ServerUser& user, const sfs::Message& m) {
  bool to_player = m.action == p::kSpectatorToPlayer;
  auto id = m.params->GetInt(p::kKeyR);
  ServerRoom* r = id ? RoomOf(*id) : nullptr;
  std::string room_name = r ? r->room->Name() : "?";
  if (!r || !user.rooms.count(r->room->Id())) return SendError(s, m.action, p::kErrNotJoinedInRoom, {room_name});
  if (!r->room->is_game) return SendError(s, m.action, p::kErrNotGameRoom, {room_name});
  CountMembers(*r);
  int current = user.data->PlayerIdIn(*r->room);
  int next;
  if (to_player) {
    next = current > 0 ? current : FreePlayerId(*r);
    if (next == 0) return SendError(s, m.action, p::kErrNoPlayerSlots, {room_name});
  } else {
    if (current > 0 && r->room->spectator_count >= r->room->max_spectators) return SendError(s, m.action, p::kErrNoSpectatorSlots, {room_name});
    next = -1;
  }
  user.data->SetPlayerId(r->room->Id(), next);
  CountMembers(*r);
  auto msg = sfs::SFSObject::New();
  msg->PutInt(p::kKeyR, r->room->Id());
  msg->PutInt(p::kKeyU, user.id);
  if (to_player) msg->PutShort(p::kKeyPlayerId, static_cast<int16_t>(next));
  SendToUsers(r->members, Encode(p::kSystemController, m.action, msg));
  if (current != next) TellCounts(*r);
}

// No state change: a zone or room extension request, handed to the Lua handler of the room (or
// the zone) while the user is in that room.
void DevServer::Impl::OnExtension(Session& s, ServerUser& user, const sfs::Message& m) {
  const sfs::SFSObject& params = *m.params;
  const std::string* cmd = params.GetUtfString(p::kKeyExtCommand);
  if (!cmd || cmd->empty()) return Drop(s, "extension request without a command");
  int room_id = params.GetInt(p::kKeyExtRoom).value_or(-1);
  ServerRoom* r = room_id >= 0 ? RoomOf(room_id) : nullptr;
  if (room_id >= 0 && (!r || !user.rooms.count(room_id))) {
    quen::log::Warningf("[devserver] {} sent \"{}\" to room {} without being in it; ignored", user.name, *cmd, room_id);
    return;
  }
  int module = ModuleFor(r, user.zone);
  ++request_count;
  {
    // Command names come from the peer: a flood of new ones is not kept.
    std::lock_guard lock(seen_mutex);
    if (seen.requests.count(*cmd) || seen.requests.size() < kSeenLimit) ++seen.requests[*cmd];
  }
  if (module < 0) {
    quen::log::Warningf("[devserver] zone {} has no extension for \"{}\"", user.zone, *cmd);
    return;
  }
  auto data = params.GetSFSObject(p::kKeyExtParams);
  if (r) {
    RoomView rv = ViewOf(*r);
    lua->CallRequest(module, ViewOf(user, r), *cmd, data, &rv);
  } else {
    lua->CallRequest(module, ViewOf(user, nullptr), *cmd, data, nullptr);
  }
}

DevServer::DevServer(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

DevServer::~DevServer() { Stop(); }

void DevServer::Start() {
  Impl& d = *impl_;
  if (d.running) return;
  d.FitClientLimitToDescriptors();
  d.Listen(d.tcp_listener.acceptor, d.config.tcp_port, d.tcp_port);
  if (d.config.websocket) d.Listen(d.ws_listener.acceptor, d.config.ws_port, d.ws_port);
  d.running = true;
  d.Accept(d.tcp_listener);
  if (d.config.websocket) d.Accept(d.ws_listener);
  d.ScheduleSweep();
  d.thread = std::thread([&d] { d.io.run(); });
  quen::log::Infof("[devserver] listening on {} tcp {}{}", d.config.host, d.tcp_port.load(),
                   d.config.websocket ? fmt::format(", websocket {} at {}", d.ws_port.load(), kWebSocketPath) : std::string());
}

void DevServer::Stop() {
  Impl& d = *impl_;
  if (!d.thread.joinable()) return;
  std::promise<void> done;
  asio::post(d.io, [&d, &done] {
    d.running = false;
    boost::system::error_code ignored;
    for (Listener* l : {&d.tcp_listener, &d.ws_listener}) {
      l->acceptor.close(ignored);
      l->retry.cancel();
    }
    d.idle_timer.cancel();
    auto sessions = d.sessions;
    for (auto& [id, s] : sessions) s->CloseNow();
    for (auto& [id, u] : d.users)
      if (u->expiry) u->expiry->cancel();
    done.set_value();
  });
  done.get_future().wait();
  d.io.stop();
  d.thread.join();
  quen::log::Info("[devserver] stopped");
}

uint16_t DevServer::TcpPort() const { return impl_->tcp_port; }
uint16_t DevServer::WsPort() const { return impl_->ws_port; }
size_t DevServer::ConnectionCount() const { return impl_->connection_count; }
uint64_t DevServer::RequestCount() const { return impl_->request_count; }
size_t DevServer::QueuedBytes() const { return impl_->queued_bytes; }
size_t DevServer::MaxClients() const { return impl_->max_clients; }
DevServer::Observed DevServer::Seen() const {
  std::lock_guard lock(impl_->seen_mutex);
  return impl_->seen;
}

}  // namespace quen::devserver
