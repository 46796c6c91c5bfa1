// Helpers for tests that run the client against the development server on loopback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sfs/smartfox.h"
#include "tools/devserver/server.h"

namespace quen::sfs::testing {

inline std::string CasinoExtension() { return std::string(QUEN_SOURCE_DIR) + "/tools/devserver/zones/casino.lua"; }

// A "casino" zone with a lobby and a game room, on ephemeral ports.
inline devserver::ServerConfig CasinoConfig(int reconnection_seconds = 0) {
  devserver::ServerConfig c;
  c.tcp_port = 0;
  c.ws_port = 0;
  c.idle_timeout_seconds = 0;
  devserver::ZoneConfig zone;
  zone.name = "casino";
  zone.extension = CasinoExtension();
  zone.reconnection_seconds = reconnection_seconds;
  devserver::RoomConfig lobby;
  lobby.name = "Lobby";
  lobby.group = "lobby";
  lobby.max_users = 100;
  devserver::RoomConfig slots;
  slots.name = "SlotRoom1";
  slots.group = "slots";
  slots.is_game = true;
  slots.max_users = 2;
  slots.max_spectators = 2;
  slots.variables = {Variable::Double("jackpot", 125000.5), Variable::Int("reels", 5), Variable::Bool("open", true),
                     Variable::String("theme", "fruit")};
  zone.rooms = {lobby, slots};
  c.zones.push_back(zone);
  return c;
}

// Records every event of a client and pumps it until a condition holds.
class Recorder {
 public:
  explicit Recorder(std::shared_ptr<SmartFox> client) : client_(std::move(client)) {
    for (int t = 0; t <= static_cast<int>(EventType::SpectatorToPlayerError); ++t)
      client_->AddEventListener(static_cast<EventType>(t), [this](const Event& e) { events.push_back(e); });
    for (auto level : {LogLevel::Info, LogLevel::Warning, LogLevel::Error})
      client_->AddLogListener(level, [this](const LogEvent& e) { logs.push_back(e); });
  }

  SmartFox& operator*() { return *client_; }
  SmartFox* operator->() { return client_.get(); }

  // Pumps until an event of `type` arrives (counting from `from`); returns it or fails the test.
  const Event* WaitFor(EventType type, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      for (size_t i = cursor_; i < events.size(); ++i)
        if (events[i].Type() == type) {
          cursor_ = i + 1;
          return &events[i];
        }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no " << EventTypeName(type) << " event within " << timeout.count() << " ms";
        return nullptr;
      }
      client_->ProcessEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void PumpFor(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
      client_->ProcessEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  bool Logged(LogLevel level, const std::string& text) const {
    for (const auto& l : logs)
      if (l.level == level && l.message.find(text) != std::string::npos) return true;
    return false;
  }

  size_t Count(LogCause cause) const {
    size_t n = 0;
    for (const auto& l : logs) n += l.cause == cause;
    return n;
  }

  size_t Count(EventType type) const {
    size_t n = 0;
    for (const auto& e : events) n += e.Type() == type;
    return n;
  }

  std::vector<Event> events;
  std::vector<LogEvent> logs;

 private:
  std::shared_ptr<SmartFox> client_;
  size_t cursor_ = 0;
};

// Connects and logs in to "casino"; fails the test when either step fails.
inline void ConnectAndLogin(Recorder& r, uint16_t port, const std::string& name) {
  r->Connect("127.0.0.1", port);
  const Event* c = r.WaitFor(EventType::Connection);
  ASSERT_TRUE(c && c->GetBool("success")) << (c ? c->GetString("errorMessage") : "");
  r->Send(LoginRequest(name, "", "casino"));
  ASSERT_TRUE(r.WaitFor(EventType::Login));
}

inline Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31) ^ (i >> 7));
  return b;
}

}  // namespace quen::sfs::testing
