// A development game server speaking the SmartFoxServer 2X protocol over TCP and over WebSocket
// (at "/BlueBox/websocket", where the JavaScript client connects). Zones, rooms, users, variables,
// public messages, player/spectator switching and Lua extension handlers; meant for development,
// tests and the demo, on loopback.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/devserver/config.h"

namespace quen::devserver {

class DevServer {
 public:
  // Throws ConfigError or std::runtime_error when an extension does not load.
  explicit DevServer(ServerConfig config);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds (port 0: an ephemeral port) and starts serving on the server's own thread.
  void Start();
  // Closes every connection and the listeners, and joins the thread. Safe to call twice.
  void Stop();

  uint16_t TcpPort() const;
  uint16_t WsPort() const;
  size_t ConnectionCount() const;
  // Extension requests answered since start (for load tests).
  uint64_t RequestCount() const;
  // Bytes waiting in every connection's outgoing queue.
  size_t QueuedBytes() const;
  // Connections served at once: the configured limit, lowered at Start when the process may not
  // open that many descriptors.
  size_t MaxClients() const;

  // What the server saw since it was made, for a run's report: the users that logged in and the
  // rooms joined, in order; extension requests by command; each user's numeric variables as last
  // set (kept after the user has gone). Each list and map keeps its first 1,000 entries.
  struct Observed {
    std::vector<std::string> logins;
    std::vector<std::string> room_joins;
    std::map<std::string, uint64_t> requests;
    std::map<std::string, std::map<std::string, double>> user_numbers;
  };
  Observed Seen() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// `quen devserver [--config FILE] [--host H] [--tcp-port N] [--ws-port N] ...`: serves until
// SIGINT or SIGTERM. Returns the process exit code.
int RunCommand(const std::vector<std::string>& args);

}  // namespace quen::devserver
