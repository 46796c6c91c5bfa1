// Events of the client: a kind and a map of named parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/sfs/data.h"
#include "platform/sfs/entities.h"

namespace quen::sfs {

enum class EventType {
  Connection,              // "success" (bool); on failure "errorMessage"
  ConnectionLost,          // "reason": "manual", "idle", "kick", "ban" or "unknown"
  ConnectionRetry,         // the connection dropped; the client is trying to resume the session
  ConnectionResume,        // the session was resumed
  Handshake,
  Login,                   // "user", "zone", "data" (the server's login object)
  LoginError,              // "errorCode", "errorMessage"
  Logout,                  // "zone"
  ExtensionResponse,       // "cmd", "params", "room" for a room extension
  UserVariablesUpdate,     // "user", "changedVars"
  UserExitRoom,            // "user", "room"
  UserEnterRoom,           // "user", "room"
  UserCountChange,         // "room", "uCount", "sCount"
  RoomJoin,                // "room"
  RoomJoinError,           // "errorCode", "errorMessage"
  RoomVariablesUpdate,     // "room", "changedVars"
  PublicMessage,           // "room", "sender", "message", "data"
  PlayerToSpectator,       // "room", "user"
  PlayerToSpectatorError,  // "errorCode", "errorMessage"
  SpectatorToPlayer,       // "room", "user", "playerId"
  SpectatorToPlayerError,  // "errorCode", "errorMessage"
};

std::string_view EventTypeName(EventType type);

enum class LogLevel { Debug, Info, Warning, Error };

using EventParam = std::variant<bool, int64_t, std::string, UserPtr, RoomPtr, ObjectPtr, std::vector<std::string>>;

class Event {
 public:
  explicit Event(EventType type) : type_(type) {}

  EventType Type() const { return type_; }
  const std::map<std::string, EventParam, std::less<>>& Params() const { return params_; }
  bool Has(std::string_view key) const { return params_.find(key) != params_.end(); }
  void Set(std::string key, EventParam value) { params_.insert_or_assign(std::move(key), std::move(value)); }

  // Typed reads: the fallback when absent or of another kind.
  bool GetBool(std::string_view key, bool fallback = false) const;
  int64_t GetInt(std::string_view key, int64_t fallback = 0) const;
  std::string GetString(std::string_view key, std::string fallback = {}) const;
  UserPtr GetUser(std::string_view key) const;
  RoomPtr GetRoom(std::string_view key) const;
  ObjectPtr GetObject(std::string_view key) const;
  std::vector<std::string> GetStringList(std::string_view key) const;

 private:
  template <class T>
  const T* Find(std::string_view key) const;

  EventType type_;
  std::map<std::string, EventParam, std::less<>> params_;
};

// What a log line reports, for listeners that act on it: they test this, never the wording of
// the message, which is for people. Failed connects and lost connections are events of their own
// (Connection with "success" false, ConnectionLost) and log nothing with a cause.
enum class LogCause {
  None,
  NotConnected,  // a request was refused because the client is not connected
  ReadError,     // the server's data could not be read; the connection is dropped
};

// A log event carries "message".
struct LogEvent {
  LogLevel level;
  std::string message;
  LogCause cause = LogCause::None;
};

using EventListener = std::function<void(const Event&)>;
using LogListener = std::function<void(const LogEvent&)>;

}  // namespace quen::sfs
