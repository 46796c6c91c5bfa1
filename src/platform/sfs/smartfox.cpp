#include "platform/sfs/smartfox.h"

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/sfs/codec.h"
#include "platform/sfs/packet.h"
#include "platform/sfs/protocol.h"

namespace quen::sfs {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
namespace p = protocol;

namespace {

enum class LinkState { Idle, Connecting, Connected, Retrying };

// What the I/O thread hands to the owner thread, in order.
struct Inbound {
  enum Kind { kMessage, kConnectFailed, kRetry, kClosed, kLog };
  explicit Inbound(Kind k, uint64_t gen = 0) : kind(k), generation(gen) {}
  Kind kind;
  uint64_t generation = 0;
  Message message;
  std::string text;
  LogLevel level = LogLevel::Info;
  LogCause cause = LogCause::None;
};

// A message as the debug output shows it. The session token lets anyone resume the session and
// the login's password hash is a credential, so neither is ever written out.
std::string DebugDump(const Message& m) {
  if (m.controller != p::kSystemController || (m.action != p::kHandshake && m.action != p::kLogin)) return m.params->Dump();
  SFSObject shown = *m.params;
  for (const char* secret : {p::kKeySessionToken, p::kKeyReconnectionToken, p::kKeyPassword})
    if (shown.ContainsKey(secret)) shown.PutUtfString(secret, "(not shown)");
  return shown.Dump();
}

template <class L>
struct ListenerTable {
  int next_id = 1;
  std::map<int, std::multimap<int, L>> by_kind;  // kind → (id → listener)
};

}  // namespace

struct SmartFox::Impl {
  explicit Impl(ClientSettings s) : settings(std::move(s)), work(asio::make_work_guard(io)), socket(io), resolver(io), timer(io) {
    *last_joined_id = -1;
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    asio::post(io, [this] {
      boost::system::error_code ignored;
      socket.close(ignored);
      timer.cancel();
      resolver.cancel();
    });
    work.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }

  // ---- shared between threads ----
  ClientSettings settings;
  std::atomic<LinkState> state{LinkState::Idle};
  std::atomic<uint64_t> generation{0};
  std::atomic<int> reconnection_seconds{0};
  std::mutex queue_mutex;
  std::deque<Inbound> queue;
  std::mutex token_mutex;
  std::string token;  // guarded by token_mutex (the I/O thread needs it to resume a session)
  std::atomic<bool> debug{false};

  void Push(Inbound item) {
    std::lock_guard lock(queue_mutex);
    queue.push_back(std::move(item));
  }
  void PushLog(LogLevel level, std::string text, LogCause cause = LogCause::None) {
    Inbound item(Inbound::kLog);
    item.level = level;
    item.text = std::move(text);
    item.cause = cause;
    Push(std::move(item));
  }

  // ---- I/O thread ----
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  tcp::socket socket;
  tcp::resolver resolver;
  asio::steady_timer timer;
  std::thread thread;
  std::string host;
  int port = 0;
  std::unique_ptr<PacketReader> reader;
  std::array<uint8_t, 16384> read_buffer{};
  std::deque<Bytes> writes;
  bool writing = false;
  std::string server_reason;  // set when the server announced why it closes
  bool handshaken = false;    // the current attempt got its handshake answer
  bool attempt_resuming = false;
  std::chrono::steady_clock::time_point retry_deadline;

  void StartAttempt(uint64_t gen, bool resuming) {
    boost::system::error_code ignored;
    socket.close(ignored);
    socket = tcp::socket(io);
    reader = std::make_unique<PacketReader>(settings.max_incoming_packet);
    writes.clear();
    writing = false;
    server_reason.clear();
    handshaken = false;
    attempt_resuming = resuming;
    timer.expires_after(settings.connect_timeout);
    timer.async_wait([this, gen](const boost::system::error_code& ec) {
      if (ec || gen != generation) return;
      boost::system::error_code ignored2;
      resolver.cancel();
      socket.close(ignored2);  // the pending connect completes with an error
    });
    resolver.async_resolve(host, std::to_string(port), [this, gen, resuming](const boost::system::error_code& ec, tcp::resolver::results_type results) {
      if (gen != generation) return;
      if (ec) return AttemptFailed(gen, resuming, fmt::format("cannot resolve {}: {}", host, ec.message()));
      asio::async_connect(socket, results, [this, gen, resuming](const boost::system::error_code& ec2, const tcp::endpoint&) {
        if (gen != generation) return;
        if (ec2) {
          bool timed_out = ec2 == asio::error::operation_aborted || ec2 == asio::error::bad_descriptor;
          return AttemptFailed(gen, resuming, timed_out ? fmt::format("no answer from {}:{} within {} ms", host, port, settings.connect_timeout.count())
                                                        : fmt::format("{}:{}: {}", host, port, ec2.message()));
        }
        boost::system::error_code ignored3;
        socket.set_option(tcp::no_delay(true), ignored3);
        // The connect timer keeps running until the handshake answer arrives.
        SendHandshake(resuming);
        Read(gen);
      });
    });
  }

  void SendHandshake(bool resuming) {
    Message m{p::kSystemController, p::kHandshake, SFSObject::New()};
    m.params->PutUtfString(p::kKeyApi, p::kApiVersion);
    m.params->PutUtfString(p::kKeyClientType, "C++ API");
    if (resuming) {
      std::lock_guard lock(token_mutex);
      m.params->PutUtfString(p::kKeyReconnectionToken, token);
    }
    Write(EncodePacket(m));
  }

  void AttemptFailed(uint64_t gen, bool resuming, std::string why) {
    timer.cancel();
    if (resuming && std::chrono::steady_clock::now() + settings.retry_interval < retry_deadline) {
      timer.expires_after(settings.retry_interval);
      timer.async_wait([this, gen](const boost::system::error_code& ec) {
        if (!ec && gen == generation) StartAttempt(gen, true);
      });
      return;
    }
    ++generation;
    state = LinkState::Idle;
    Inbound item(resuming ? Inbound::kClosed : Inbound::kConnectFailed);
    item.generation = generation;
    item.text = resuming ? std::string(p::kLostUnknown) : std::move(why);
    Push(std::move(item));
  }

  void Read(uint64_t gen) {
    socket.async_read_some(asio::buffer(read_buffer), [this, gen](const boost::system::error_code& ec, size_t n) {
      if (gen != generation) return;
      if (ec) return Dropped(gen);
      try {
        reader->Feed(std::span<const uint8_t>(read_buffer.data(), n));
        Message m;
        while (reader->Next(m)) {
          if (m.controller == p::kSystemController && m.action == p::kHandshake) {
            timer.cancel();
            handshaken = true;
          }
          if (m.controller == p::kSystemController && m.action == p::kClientDisconnection) {
            static constexpr const char* kReasons[] = {p::kLostIdle, p::kLostKick, p::kLostBan};
            auto r = m.params->GetByte(p::kKeyDisconnectionReason).value_or(-1);
            server_reason = (r >= 0 && r < 3) ? kReasons[r] : p::kLostUnknown;
          }
          Inbound item(Inbound::kMessage);
          item.generation = gen;
          item.message = std::move(m);
          Push(std::move(item));
        }
      } catch (const std::exception& e) {
        PushLog(LogLevel::Error, fmt::format("General error reading data from socket: {}", e.what()), LogCause::ReadError);
        server_reason = p::kLostUnknown;  // a broken stream is not resumed
        return Dropped(gen);
      }
      Read(gen);
    });
  }

  void Write(Bytes packet) {
    writes.push_back(std::move(packet));
    if (!writing) WriteNext(generation);
  }

  void WriteNext(uint64_t gen) {
    if (writes.empty()) {
      writing = false;
      return;
    }
    writing = true;
    asio::async_write(socket, asio::buffer(writes.front()), [this, gen](const boost::system::error_code& ec, size_t) {
      if (gen != generation) return;
      if (ec) return Dropped(gen);
      writes.pop_front();
      WriteNext(gen);
    });
  }

  // The connection ended without the owner asking: resume when allowed, else report it lost.
  void Dropped(uint64_t gen) {
    if (gen != generation) return;
    if (!handshaken) {
      // Connected but never answered: the attempt failed rather than a session being lost.
      boost::system::error_code ignored;
      socket.close(ignored);
      return AttemptFailed(gen, attempt_resuming, fmt::format("{}:{} did not answer the handshake", host, port));
    }
    uint64_t next = ++generation;
    boost::system::error_code ignored;
    socket.close(ignored);
    timer.cancel();
    bool can_resume = server_reason.empty() && settings.use_reconnection && reconnection_seconds > 0;
    {
      std::lock_guard lock(token_mutex);
      can_resume = can_resume && !token.empty();
    }
    if (can_resume) {
      state = LinkState::Retrying;
      retry_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(reconnection_seconds.load());
      Inbound item(Inbound::kRetry);
      item.generation = next;
      Push(std::move(item));
      StartAttempt(next, true);
      return;
    }
    state = LinkState::Idle;
    Inbound item(Inbound::kClosed);
    item.generation = next;
    item.text = server_reason.empty() ? p::kLostUnknown : server_reason;
    Push(std::move(item));
  }

  // ---- owner thread ----
  std::weak_ptr<SmartFox> self;
  ListenerTable<EventListener> events;
  ListenerTable<LogListener> logs;
  std::string zone;
  UserPtr myself;
  std::map<int32_t, RoomPtr> rooms;
  std::map<int32_t, UserPtr> users;
  RoomPtr last_joined;
  std::shared_ptr<int32_t> last_joined_id = std::make_shared<int32_t>(-1);
  size_t compression_threshold = kDefaultCompressionThreshold;
  size_t max_message_size = 10000000;
  std::string session_token;  // owner-thread copy of `token`
  bool resuming = false;

  // Listeners may add or remove listeners (or tear the client down) while we iterate, so the
  // calls go to a snapshot, skipping any listener removed since it was taken.
  template <class L, class Arg>
  static void Dispatch(ListenerTable<L>& table, int kind, const Arg& arg) {
    auto it = table.by_kind.find(kind);
    if (it == table.by_kind.end()) return;
    std::vector<std::pair<int, L>> snapshot(it->second.begin(), it->second.end());
    for (auto& [id, fn] : snapshot) {
      auto now = table.by_kind.find(kind);
      if (now == table.by_kind.end() || now->second.find(id) == now->second.end()) continue;
      fn(arg);
    }
  }

  void Fire(const Event& e) { Dispatch(events, static_cast<int>(e.Type()), e); }

  void FireLog(LogLevel level, const std::string& text, LogCause cause = LogCause::None) {
    if (debug) quen::log::Debugf("[SFS2X] {}", text);
    Dispatch(logs, static_cast<int>(level), LogEvent{level, text, cause});
  }

  void Warn(std::string text, LogCause cause = LogCause::None) { PushLog(LogLevel::Warning, std::move(text), cause); }

  void ResetSession() {
    zone.clear();
    myself.reset();
    rooms.clear();
    users.clear();
    last_joined.reset();
    *last_joined_id = -1;
    reconnection_seconds = 0;
    {
      std::lock_guard lock(token_mutex);
      token.clear();
    }
    session_token.clear();
  }

  void SetLastJoined(RoomPtr room) {
    last_joined = std::move(room);
    *last_joined_id = last_joined ? last_joined->Id() : -1;
  }

  UserPtr AdoptUser(const SFSArray& array, const RoomPtr& room) {
    auto id = static_cast<int32_t>(array.GetInteger(0).value_or(-1));
    if (auto it = users.find(id); it != users.end()) {
      auto fresh = User::FromArray(array, room ? room->Id() : -1);
      if (room) it->second->SetPlayerId(room->Id(), fresh->PlayerIdIn(*room));
      for (const auto& [n, v] : fresh->Variables()) it->second->SetVariable(v);
      return it->second;
    }
    auto user = User::FromArray(array, room ? room->Id() : -1);
    user->SetLastJoinedRoomSource(last_joined_id);
    users[user->Id()] = user;
    return user;
  }

  void ForgetIfOrphan(const UserPtr& user) {
    if (user == myself) return;
    for (const auto& [id, room] : rooms)
      if (room->GetUserById(user->Id())) return;
    users.erase(user->Id());
  }

  Event ErrorEvent(EventType type, const SFSObject& params) {
    Event e(type);
    int code = params.GetShort(p::kKeyErrorCode).value_or(0);
    std::vector<std::string> args;
    if (auto a = params.GetUtfStringArray(p::kKeyErrorParams)) args = *a;
    e.Set("errorCode", int64_t{code});
    e.Set("errorMessage", p::ErrorMessage(code, args));
    return e;
  }

  RoomPtr RoomById(const SFSObject& params, const char* key) {
    auto id = params.GetInt(key);
    if (!id) return nullptr;
    auto it = rooms.find(*id);
    return it == rooms.end() ? nullptr : it->second;
  }

  UserPtr UserById(const SFSObject& params, const char* key) {
    auto id = params.GetInt(key);
    if (!id) return nullptr;
    auto it = users.find(*id);
    return it == users.end() ? nullptr : it->second;
  }

  std::vector<std::string> ApplyVariables(const SFSObject& params, const std::function<void(const Variable&)>& set) {
    std::vector<std::string> changed;
    if (auto list = params.GetSFSArray(p::kKeyVarList)) {
      for (size_t i = 0; i < list->Size(); ++i) {
        auto arr = list->GetSFSArray(i);
        if (!arr) continue;
        Variable v = Variable::FromArray(*arr);
        set(v);
        changed.push_back(v.Name());
      }
    }
    return changed;
  }

  void HandleSystem(const Message& m, uint64_t gen);
  void HandleExtension(const Message& m);

  // One handler per system action (the table is in SystemHandlerFor); `gen` is the connection
  // attempt the message arrived on.
  using SystemHandler = void (Impl::*)(const Message& m, uint64_t gen);
  static SystemHandler SystemHandlerFor(int16_t action);
  void OnHandshake(const Message& m, uint64_t gen);
  void OnLogin(const Message& m, uint64_t gen);
  void OnLogout(const Message& m, uint64_t gen);
  void OnJoinRoom(const Message& m, uint64_t gen);
  void OnGenericMessage(const Message& m, uint64_t gen);
  void OnRoomVariables(const Message& m, uint64_t gen);
  void OnUserVariables(const Message& m, uint64_t gen);
  void OnPlayerSwitch(const Message& m, uint64_t gen);
  void OnUserEnterRoom(const Message& m, uint64_t gen);
  void OnUserCountChange(const Message& m, uint64_t gen);
  void OnUserLeft(const Message& m, uint64_t gen);
  void OnIgnored(const Message&, uint64_t) {}
  void Handle(Inbound& item);
};

// ---- system messages: one handler per action. Each names the session state it moves between:
// connecting → connected (handshake), connected → logged in (login) and back (logout), and
// within a login the joined rooms and the users known in them.

SmartFox::Impl::SystemHandler SmartFox::Impl::SystemHandlerFor(int16_t action) {
  static constexpr p::ActionEntry<SystemHandler> kTable[] = {
      {p::kHandshake, &Impl::OnHandshake},
      {p::kLogin, &Impl::OnLogin},
      {p::kLogout, &Impl::OnLogout},
      {p::kJoinRoom, &Impl::OnJoinRoom},
      {p::kGenericMessage, &Impl::OnGenericMessage},
      {p::kSetRoomVariables, &Impl::OnRoomVariables},
      {p::kSetUserVariables, &Impl::OnUserVariables},
      {p::kSpectatorToPlayer, &Impl::OnPlayerSwitch},
      {p::kPlayerToSpectator, &Impl::OnPlayerSwitch},
      {p::kUserEnterRoom, &Impl::OnUserEnterRoom},
      {p::kUserCountChange, &Impl::OnUserCountChange},
      {p::kUserExitRoom, &Impl::OnUserLeft},
      {p::kUserLost, &Impl::OnUserLeft},
      // Announced reasons are read on the I/O thread; lost rooms and pings need nothing here.
      {p::kClientDisconnection, &Impl::OnIgnored},
      {p::kRoomLost, &Impl::OnIgnored},
      {p::kPingPong, &Impl::OnIgnored},
  };
  return p::FindHandler(kTable, action);
}

void SmartFox::Impl::HandleSystem(const Message& m, uint64_t gen) {
  if (SystemHandler handler = SystemHandlerFor(m.action)) return (this->*handler)(m, gen);
  FireLog(LogLevel::Warning, fmt::format("Unknown server event received; id: {}", m.action));
}

// Connecting → connected: the session token and the server's limits; or, while resuming a
// dropped session, connected again with the same login. A refusal ends the attempt (connecting →
// idle) or, when resuming, the session (retrying → lost).
void SmartFox::Impl::OnHandshake(const Message& m, uint64_t gen) {
  const SFSObject& params = *m.params;
  if (params.ContainsKey(p::kKeyErrorCode)) {
    Event e = ErrorEvent(EventType::Connection, params);
    e.Set("success", false);
    bool was_resuming = resuming;
    resuming = false;
    ++generation;
    state = LinkState::Idle;
    asio::post(io, [this] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    if (was_resuming) {
      ResetSession();
      Event lost(EventType::ConnectionLost);
      lost.Set("reason", std::string(p::kLostUnknown));
      Fire(lost);
    } else {
      Fire(e);
    }
    return;
  }
  if (const std::string* tk = params.GetUtfString(p::kKeySessionToken)) {
    session_token = *tk;
    std::lock_guard lock(token_mutex);
    token = *tk;
  }
  if (auto ct = params.GetInt(p::kKeyCompressionThreshold); ct && *ct > 0) compression_threshold = static_cast<size_t>(*ct);
  if (auto ms = params.GetInt(p::kKeyMaxMessageSize); ms && *ms > 0) max_message_size = static_cast<size_t>(*ms);
  if (gen == generation) state = LinkState::Connected;
  Fire(Event(EventType::Handshake));
  if (resuming) {
    resuming = false;
    Fire(Event(EventType::ConnectionResume));
  } else {
    Event e(EventType::Connection);
    e.Set("success", true);
    Fire(e);
  }
}

// Connected → logged in: our own user, the zone, the room list and the resumption window. A
// refusal leaves the connection as it was.
void SmartFox::Impl::OnLogin(const Message& m, uint64_t) {
  const SFSObject& params = *m.params;
  if (params.ContainsKey(p::kKeyErrorCode)) return Fire(ErrorEvent(EventType::LoginError, params));
  const std::string* name = params.GetUtfString(p::kKeyUserName);
  const std::string* zone_name = params.GetUtfString(p::kKeyZoneName);
  auto id = params.GetInt(p::kKeyUserId);
  if (!name || !zone_name || !id) throw std::runtime_error("login answer lacks \"un\", \"zn\" or \"id\"");
  myself = std::make_shared<User>(*id, *name, true);
  myself->SetPrivilegeId(params.GetShort(p::kKeyPrivilegeId).value_or(0));
  myself->SetLastJoinedRoomSource(last_joined_id);
  users[*id] = myself;
  zone = *zone_name;
  reconnection_seconds = params.GetShort(p::kKeyReconnectionSeconds).value_or(0);
  if (auto list = params.GetSFSArray(p::kKeyRoomList)) {
    for (size_t i = 0; i < list->Size(); ++i)
      if (auto a = list->GetSFSArray(i)) {
        auto room = Room::FromArray(*a);
        rooms[room->Id()] = room;
      }
  }
  Event e(EventType::Login);
  e.Set("user", myself);
  e.Set("zone", zone);
  if (auto data = params.GetSFSObject(p::kKeyLoginParams)) e.Set("data", data);
  Fire(e);
}

// Logged in → connected: every room and user is forgotten; the connection and its token stay.
void SmartFox::Impl::OnLogout(const Message& m, uint64_t) {
  std::string old_zone = zone;
  if (const std::string* zn = m.params->GetUtfString(p::kKeyZoneName)) old_zone = *zn;
  std::string keep_token = session_token;
  ResetSession();
  session_token = keep_token;
  {
    std::lock_guard lock(token_mutex);
    token = keep_token;
  }
  Event e(EventType::Logout);
  e.Set("zone", old_zone);
  Fire(e);
}

// Not in the room → joined, and the room becomes the last joined one; its users become known.
void SmartFox::Impl::OnJoinRoom(const Message& m, uint64_t) {
  const SFSObject& params = *m.params;
  if (params.ContainsKey(p::kKeyErrorCode)) return Fire(ErrorEvent(EventType::RoomJoinError, params));
  auto room_array = params.GetSFSArray(p::kKeyRoom);
  auto user_list = params.GetSFSArray(p::kKeyUserList);
  if (!room_array || !user_list) throw std::runtime_error("join answer lacks \"r\" or \"ul\"");
  auto room = Room::FromArray(*room_array);
  rooms[room->Id()] = room;
  for (size_t i = 0; i < user_list->Size(); ++i)
    if (auto a = user_list->GetSFSArray(i)) room->AddUser(AdoptUser(*a, room));
  if (myself) {
    room->AddUser(myself);
    if (!myself->PlayerIdIn(*room)) myself->SetPlayerId(room->Id(), 0);
  }
  room->is_joined = true;
  SetLastJoined(room);
  Event e(EventType::RoomJoin);
  e.Set("room", room);
  Fire(e);
}

// No state change: a public message in a known room.
void SmartFox::Impl::OnGenericMessage(const Message& m, uint64_t) {
  const SFSObject& params = *m.params;
  if (params.GetByte(p::kKeyMessageType).value_or(-1) != p::kPublicMessage) return;
  auto room = RoomById(params, p::kKeyR);
  if (!room) return FireLog(LogLevel::Warning, "Unexpected PublicMessage event error; unknown Room id");
  Event e(EventType::PublicMessage);
  e.Set("room", room);
  if (auto sender = UserById(params, p::kKeyU)) e.Set("sender", sender);
  if (const std::string* text = params.GetText(p::kKeyMessage)) e.Set("message", *text);
  if (auto data = params.GetSFSObject(p::kKeyExtraParams)) e.Set("data", data);
  Fire(e);
}

// A known room's variables take their new values.
void SmartFox::Impl::OnRoomVariables(const Message& m, uint64_t) {
  const SFSObject& params = *m.params;
  auto room = RoomById(params, p::kKeyR);
  if (!room) return FireLog(LogLevel::Warning, "Unexpected RoomVariablesUpdate event error; unknown Room id");
  auto changed = ApplyVariables(params, [&](const Variable& v) { room->SetVariable(v); });
  Event e(EventType::RoomVariablesUpdate);
  e.Set("room", room);
  e.Set("changedVars", changed);
  Fire(e);
}

// A known user's variables take their new values.
void SmartFox::Impl::OnUserVariables(const Message& m, uint64_t) {
  const SFSObject& params = *m.params;
  auto user = UserById(params, p::kKeyU);
  if (!user) return FireLog(LogLevel::Warning, "Unexpected UserVariablesUpdate event error; unknown User id");
  auto changed = ApplyVariables(params, [&](const Variable& v) { user->SetVariable(v); });
  Event e(EventType::UserVariablesUpdate);
  e.Set("user", user);
  e.Set("changedVars", changed);
  Fire(e);
}

// A user in a joined game room: spectator → player (a player id) or player → spectator (-1).
void SmartFox::Impl::OnPlayerSwitch(const Message& m, uint64_t) {
  const SFSObject& params = *m.params;
  bool to_player = m.action == p::kSpectatorToPlayer;
  if (params.ContainsKey(p::kKeyErrorCode))
    return Fire(ErrorEvent(to_player ? EventType::SpectatorToPlayerError : EventType::PlayerToSpectatorError, params));
  auto room = RoomById(params, p::kKeyR);
  auto user = UserById(params, p::kKeyU);
  if (!room || !user) return FireLog(LogLevel::Warning, "Unexpected player switch event error; unknown Room or User id");
  int player_id = to_player ? params.GetShort(p::kKeyPlayerId).value_or(0) : -1;
  user->SetPlayerId(room->Id(), player_id);
  Event e(to_player ? EventType::SpectatorToPlayer : EventType::PlayerToSpectator);
  e.Set("room", room);
  e.Set("user", user);
  if (to_player) e.Set("playerId", int64_t{player_id});
  Fire(e);
}

// Another user: not in the room → in it (and known, if it was not).
void SmartFox::Impl::OnUserEnterRoom(const Message& m, uint64_t) {
  const SFSObject& params = *m.params;
  auto room = RoomById(params, p::kKeyR);
  auto user_array = params.GetSFSArray(p::kKeyU);
  if (!room || !user_array) return;
  auto user = AdoptUser(*user_array, room);
  room->AddUser(user);
  Event e(EventType::UserEnterRoom);
  e.Set("user", user);
  e.Set("room", room);
  Fire(e);
}

// A known room's counts of players and spectators take their new values.
void SmartFox::Impl::OnUserCountChange(const Message& m, uint64_t) {
  const SFSObject& params = *m.params;
  auto room = RoomById(params, p::kKeyR);
  if (!room) return;
  room->user_count = params.GetShort(p::kKeyUserCount).value_or(0);
  room->spectator_count = params.GetShort(p::kKeySpectatorCount).value_or(0);
  Event e(EventType::UserCountChange);
  e.Set("room", room);
  e.Set("uCount", int64_t{room->user_count});
  e.Set("sCount", int64_t{room->spectator_count});
  Fire(e);
}

// A user in a room → out of it (one room for an exit, every room for a lost user). When it is
// ourselves the room is no longer joined and the last joined room falls back to another joined
// one; a user left in no known room is forgotten.
void SmartFox::Impl::OnUserLeft(const Message& m, uint64_t) {
  const SFSObject& params = *m.params;
  auto user = UserById(params, p::kKeyU);
  if (!user) return;
  std::vector<RoomPtr> left;
  if (m.action == p::kUserExitRoom) {
    if (auto room = RoomById(params, p::kKeyR)) left.push_back(room);
  } else {
    for (const auto& [id, room] : rooms)
      if (room->GetUserById(user->Id())) left.push_back(room);
  }
  for (const auto& room : left) {
    room->RemoveUser(user->Id());
    user->RemovePlayerId(room->Id());
    if (user == myself && room->is_joined) {
      room->is_joined = false;
      if (last_joined == room) {
        RoomPtr other;
        for (const auto& [id, r] : rooms)
          if (r->is_joined) other = r;
        SetLastJoined(other);
      }
    }
  }
  ForgetIfOrphan(user);
  for (const auto& room : left) {
    Event e(EventType::UserExitRoom);
    e.Set("user", user);
    e.Set("room", room);
    Fire(e);
  }
}

void SmartFox::Impl::HandleExtension(const Message& m) {
  Event e(EventType::ExtensionResponse);
  const std::string* cmd = m.params->GetUtfString(p::kKeyExtCommand);
  e.Set("cmd", cmd ? *cmd : std::string());
  if (auto data = m.params->GetSFSObject(p::kKeyExtParams)) e.Set("params", data);
  if (auto room = RoomById(*m.params, p::kKeyExtRoom)) e.Set("room", room);
  Fire(e);
}

void SmartFox::Impl::Handle(Inbound& item) {
  switch (item.kind) {
    case Inbound::kMessage:
      if (debug) quen::log::Debugf("[SFS2X] incoming c={} a={} {}", item.message.controller, item.message.action, DebugDump(item.message));
      try {
        if (item.message.controller == p::kSystemController) {
          HandleSystem(item.message, item.generation);
        } else if (item.message.controller == p::kExtensionController) {
          HandleExtension(item.message);
        } else {
          FireLog(LogLevel::Warning, fmt::format("Unknown controller id: {}", item.message.controller));
        }
      } catch (const std::exception& e) {
        FireLog(LogLevel::Error, fmt::format("Malformed server message (controller {}, action {}): {}", item.message.controller, item.message.action, e.what()));
      }
      return;
    case Inbound::kConnectFailed: {
      FireLog(LogLevel::Error, "Connection error: " + item.text);
      Event e(EventType::Connection);
      e.Set("success", false);
      e.Set("errorMessage", item.text);
      return Fire(e);
    }
    case Inbound::kRetry:
      resuming = true;
      return Fire(Event(EventType::ConnectionRetry));
    case Inbound::kClosed: {
      resuming = false;
      ResetSession();
      Event e(EventType::ConnectionLost);
      e.Set("reason", item.text);
      return Fire(e);
    }
    case Inbound::kLog:
      return FireLog(item.level, item.text, item.cause);
  }
}

std::shared_ptr<SmartFox> SmartFox::Create(ClientSettings settings) {
  std::shared_ptr<SmartFox> client(new SmartFox(std::move(settings)));
  client->impl_->self = client;
  return client;
}

SmartFox::SmartFox(ClientSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
SmartFox::~SmartFox() = default;

ClientSettings& SmartFox::Settings() { return impl_->settings; }
void SmartFox::SetDebug(bool on) { impl_->debug = on; }
bool SmartFox::Debug() const { return impl_->debug; }

void SmartFox::Connect(const std::string& host, int port) {
  Impl& d = *impl_;
  if (d.state != LinkState::Idle) {
    d.Warn("Already connected or connecting; call Disconnect() first");
    return;
  }
  d.state = LinkState::Connecting;
  d.resuming = false;
  d.ResetSession();
  asio::post(d.io, [&d, host, port] {
    d.host = host;
    d.port = port;
    uint64_t gen = ++d.generation;
    d.StartAttempt(gen, false);
  });
}

void SmartFox::ProcessEvents() {
  auto keep_alive = impl_->self.lock();  // a listener may drop the owner's last reference
  std::deque<Inbound> batch;
  {
    std::lock_guard lock(impl_->queue_mutex);
    batch.swap(impl_->queue);
  }
  for (auto& item : batch) impl_->Handle(item);
}

int SmartFox::AddEventListener(EventType type, EventListener listener) {
  int id = impl_->events.next_id++;
  impl_->events.by_kind[static_cast<int>(type)].emplace(id, std::move(listener));
  return id;
}

void SmartFox::RemoveEventListener(EventType type, int id) {
  auto it = impl_->events.by_kind.find(static_cast<int>(type));
  if (it != impl_->events.by_kind.end()) it->second.erase(id);
}

void SmartFox::RemoveAllEventListeners() { impl_->events.by_kind.clear(); }

int SmartFox::AddLogListener(LogLevel level, LogListener listener) {
  int id = impl_->logs.next_id++;
  impl_->logs.by_kind[static_cast<int>(level)].emplace(id, std::move(listener));
  return id;
}

void SmartFox::RemoveLogListener(LogLevel level, int id) {
  auto it = impl_->logs.by_kind.find(static_cast<int>(level));
  if (it != impl_->logs.by_kind.end()) it->second.erase(id);
}

bool SmartFox::Send(const Request& request) {
  Impl& d = *impl_;
  if (d.state != LinkState::Connected) {
    d.Warn(fmt::format("You are not connected. Request cannot be sent: {}", request.Name()), LogCause::NotConnected);
    return false;
  }
  Message m;
  if (auto error = request.Build(*this, m)) {
    d.Warn(fmt::format("{} cannot be sent: {}", request.Name(), *error));
    return false;
  }
  Bytes packet;
  try {
    packet = EncodePacket(m, d.compression_threshold);
  } catch (const std::exception& e) {
    d.Warn(fmt::format("{} cannot be encoded: {}", request.Name(), e.what()));
    return false;
  }
  if (packet.size() > d.max_message_size) {
    d.Warn(fmt::format("{} is {} bytes; the server limit is {}", request.Name(), packet.size(), d.max_message_size));
    return false;
  }
  if (d.debug) quen::log::Debugf("[SFS2X] outgoing {} {}", request.Name(), DebugDump(m));
  uint64_t gen = d.generation;
  asio::post(d.io, [&d, gen, packet = std::move(packet)]() mutable {
    if (gen == d.generation) d.Write(std::move(packet));
  });
  return true;
}

void SmartFox::Disconnect() {
  Impl& d = *impl_;
  if (d.state == LinkState::Idle) return;
  d.state = LinkState::Idle;
  asio::post(d.io, [&d] {
    uint64_t gen = ++d.generation;
    boost::system::error_code ignored;
    d.timer.cancel();
    d.resolver.cancel();
    d.socket.shutdown(tcp::socket::shutdown_both, ignored);
    d.socket.close(ignored);
    Inbound item(Inbound::kClosed);
    item.generation = gen;
    item.text = p::kLostManual;
    d.Push(std::move(item));
  });
}

void SmartFox::KillConnection() {
  Impl& d = *impl_;
  asio::post(d.io, [&d] {
    if (!d.socket.is_open()) return;
    boost::system::error_code ignored;
    d.socket.set_option(asio::socket_base::linger(true, 0), ignored);  // reset, not a clean close
    d.Dropped(d.generation);
  });
}

bool SmartFox::IsConnected() const { return impl_->state == LinkState::Connected; }
bool SmartFox::IsConnecting() const {
  auto s = impl_->state.load();
  return s == LinkState::Connecting || s == LinkState::Retrying;
}
const std::string& SmartFox::CurrentZone() const { return impl_->zone; }
UserPtr SmartFox::MySelf() const { return impl_->myself; }
RoomPtr SmartFox::LastJoinedRoom() const { return impl_->last_joined; }

std::vector<RoomPtr> SmartFox::JoinedRooms() const {
  std::vector<RoomPtr> out;
  for (const auto& [id, room] : impl_->rooms)
    if (room->is_joined) out.push_back(room);
  return out;
}

std::vector<RoomPtr> SmartFox::RoomList() const {
  std::vector<RoomPtr> out;
  for (const auto& [id, room] : impl_->rooms) out.push_back(room);
  return out;
}

RoomPtr SmartFox::GetRoomById(int32_t id) const {
  auto it = impl_->rooms.find(id);
  return it == impl_->rooms.end() ? nullptr : it->second;
}

RoomPtr SmartFox::GetRoomByName(std::string_view name) const {
  for (const auto& [id, room] : impl_->rooms)
    if (room->Name() == name) return room;
  return nullptr;
}

UserPtr SmartFox::GetUserById(int32_t id) const {
  auto it = impl_->users.find(id);
  return it == impl_->users.end() ? nullptr : it->second;
}

const std::string& SmartFox::SessionToken() const { return impl_->session_token; }
size_t SmartFox::CompressionThreshold() const { return impl_->compression_threshold; }
size_t SmartFox::MaxMessageSize() const { return impl_->max_message_size; }

}  // namespace quen::sfs
