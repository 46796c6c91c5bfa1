// The development server's configuration: listening addresses, limits, and zones with their
// rooms and Lua extensions. Read from a JSON file (see zones/devserver.json).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sfs/entities.h"

namespace quen::devserver {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RoomConfig {
  std::string name;
  std::string group = "default";
  bool is_game = false;
  bool is_hidden = false;
  std::string password;
  int max_users = 20;
  int max_spectators = 0;
  std::vector<sfs::Variable> variables;
  std::filesystem::path extension;  // optional Lua module for this room's extension requests
};

struct ZoneConfig {
  std::string name;
  std::filesystem::path extension;  // Lua module for login and zone (and default room) requests
  int reconnection_seconds = 0;     // how long a dropped session may be resumed
  std::vector<RoomConfig> rooms;
};

struct ServerConfig {
  std::string host = "127.0.0.1";
  uint16_t tcp_port = 9933;  // 0: any free port
  uint16_t ws_port = 8080;   // 0: any free port
  bool websocket = true;
  size_t max_packet_size = 512 * 1024;
  size_t max_clients = 2000;
  size_t max_outgoing_queue_bytes = 4 << 20;  // per connection; past it a client that does not read is dropped
  int idle_timeout_seconds = 300;  // 0: never
  // A connection that has not sent its handshake by then is closed: until it does, it holds a
  // client slot without being anyone. 0: never.
  double handshake_timeout_seconds = 5;
  size_t compression_threshold = 1024;
  std::vector<ZoneConfig> zones;
};

// Throws ConfigError naming the file and the key at fault. Extension paths are resolved against
// the folder of the file.
ServerConfig LoadConfig(const std::filesystem::path& file);
ServerConfig ParseConfig(const std::string& json, const std::filesystem::path& base_dir, const std::string& origin);

}  // namespace quen::devserver
