// The game-server client. Socket work runs on the client's own I/O thread; everything it learns
// (server messages, connection changes, log events) waits in one queue until the owner calls
// ProcessEvents() on its thread, which updates the client's view of users and rooms and calls
// the listeners there. All other members are for that owner thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sfs/entities.h"
#include "platform/sfs/events.h"
#include "platform/sfs/requests.h"

namespace quen::sfs {

struct ClientSettings {
  // After an unexpected drop of a logged-in session, reconnect and resume it within the time
  // the server granted at login ("rs"); the events are ConnectionRetry, then ConnectionResume or
  // ConnectionLost.
  bool use_reconnection = true;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds retry_interval{250};
  // Largest packet accepted from the server.
  size_t max_incoming_packet = 8 * 1024 * 1024;
};

class SmartFox : public std::enable_shared_from_this<SmartFox> {
 public:
  static std::shared_ptr<SmartFox> Create(ClientSettings settings = {});
  ~SmartFox();
  SmartFox(const SmartFox&) = delete;
  SmartFox& operator=(const SmartFox&) = delete;

  ClientSettings& Settings();
  void SetDebug(bool on);
  bool Debug() const;

  // Starts connecting; the answer is a Connection event with "success".
  void Connect(const std::string& host, int port);
  // Calls the listeners of everything queued since the last call. A listener may drop its last
  // reference to the client; the client lives until this call returns.
  void ProcessEvents();

  int AddEventListener(EventType type, EventListener listener);
  void RemoveEventListener(EventType type, int id);
  void RemoveAllEventListeners();
  int AddLogListener(LogLevel level, LogListener listener);
  void RemoveLogListener(LogLevel level, int id);

  // False (with a warning log event) when not connected or the request is invalid.
  bool Send(const Request& request);
  // Closes the connection; a ConnectionLost event with reason "manual" follows.
  void Disconnect();
  // Drops the connection abruptly, as a network failure would (reconnection applies).
  void KillConnection();

  bool IsConnected() const;
  bool IsConnecting() const;
  // The zone logged in to; empty when not logged in.
  const std::string& CurrentZone() const;
  UserPtr MySelf() const;
  RoomPtr LastJoinedRoom() const;
  std::vector<RoomPtr> JoinedRooms() const;
  std::vector<RoomPtr> RoomList() const;
  RoomPtr GetRoomById(int32_t id) const;
  RoomPtr GetRoomByName(std::string_view name) const;
  UserPtr GetUserById(int32_t id) const;
  const std::string& SessionToken() const;
  size_t CompressionThreshold() const;
  size_t MaxMessageSize() const;

 private:
  struct Impl;
  explicit SmartFox(ClientSettings settings);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quen::sfs
