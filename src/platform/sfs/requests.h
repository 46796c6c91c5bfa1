// Requests the client sends. Each builds its system or extension message from the client's
// state (session token, own user, the room joined last) and names what is wrong when it cannot.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sfs/data.h"
#include "platform/sfs/entities.h"
#include "platform/sfs/packet.h"

namespace quen::sfs {

class SmartFox;

class Request {
 public:
  virtual ~Request() = default;
  virtual std::string_view Name() const = 0;
  // Fills `out`, or returns why the request cannot be sent.
  virtual std::optional<std::string> Build(const SmartFox& client, Message& out) const = 0;
};

// The password travels as md5(session token + password), or empty.
class LoginRequest : public Request {
 public:
  LoginRequest(std::string user_name, std::string password, std::string zone, ObjectPtr params = nullptr)
      : user_name_(std::move(user_name)), password_(std::move(password)), zone_(std::move(zone)), params_(std::move(params)) {}
  std::string_view Name() const override { return "LoginRequest"; }
  std::optional<std::string> Build(const SmartFox& client, Message& out) const override;

 private:
  std::string user_name_, password_, zone_;
  ObjectPtr params_;
};

class LogoutRequest : public Request {
 public:
  std::string_view Name() const override { return "LogoutRequest"; }
  std::optional<std::string> Build(const SmartFox& client, Message& out) const override;
};

class JoinRoomRequest : public Request {
 public:
  explicit JoinRoomRequest(std::string room_name, std::string password = {}, std::optional<int32_t> room_to_leave = std::nullopt,
                           bool as_spectator = false)
      : room_name_(std::move(room_name)), password_(std::move(password)), room_to_leave_(room_to_leave), as_spectator_(as_spectator) {}
  explicit JoinRoomRequest(int32_t room_id, bool as_spectator = false) : room_id_(room_id), as_spectator_(as_spectator) {}
  std::string_view Name() const override { return "JoinRoomRequest"; }
  std::optional<std::string> Build(const SmartFox& client, Message& out) const override;

 private:
  std::string room_name_;
  int32_t room_id_ = -1;
  std::string password_;
  std::optional<int32_t> room_to_leave_;
  bool as_spectator_ = false;
};

// No room: the room joined last.
class LeaveRoomRequest : public Request {
 public:
  explicit LeaveRoomRequest(RoomPtr room = nullptr) : room_(std::move(room)) {}
  std::string_view Name() const override { return "LeaveRoomRequest"; }
  std::optional<std::string> Build(const SmartFox& client, Message& out) const override;

 private:
  RoomPtr room_;
};

// No room: the zone extension; a room: that room's extension.
class ExtensionRequest : public Request {
 public:
  ExtensionRequest(std::string command, ObjectPtr params = nullptr, RoomPtr room = nullptr)
      : command_(std::move(command)), params_(std::move(params)), room_(std::move(room)) {}
  std::string_view Name() const override { return "ExtensionRequest"; }
  std::optional<std::string> Build(const SmartFox& client, Message& out) const override;

 private:
  std::string command_;
  ObjectPtr params_;
  RoomPtr room_;
};

class PublicMessageRequest : public Request {
 public:
  explicit PublicMessageRequest(std::string message, ObjectPtr params = nullptr, RoomPtr room = nullptr)
      : message_(std::move(message)), params_(std::move(params)), room_(std::move(room)) {}
  std::string_view Name() const override { return "PublicMessageRequest"; }
  std::optional<std::string> Build(const SmartFox& client, Message& out) const override;

 private:
  std::string message_;
  ObjectPtr params_;
  RoomPtr room_;
};

// Switching between a player and a spectator slot of a game room (no room: the room joined last).
class SwitchSlotRequest : public Request {
 public:
  std::optional<std::string> Build(const SmartFox& client, Message& out) const override;

 protected:
  SwitchSlotRequest(int16_t action, RoomPtr room) : action_(action), room_(std::move(room)) {}

 private:
  int16_t action_;
  RoomPtr room_;
};

class SpectatorToPlayerRequest : public SwitchSlotRequest {
 public:
  explicit SpectatorToPlayerRequest(RoomPtr room = nullptr);
  std::string_view Name() const override { return "SpectatorToPlayerRequest"; }
};

class PlayerToSpectatorRequest : public SwitchSlotRequest {
 public:
  explicit PlayerToSpectatorRequest(RoomPtr room = nullptr);
  std::string_view Name() const override { return "PlayerToSpectatorRequest"; }
};

class SetUserVariablesRequest : public Request {
 public:
  explicit SetUserVariablesRequest(std::vector<Variable> variables) : variables_(std::move(variables)) {}
  std::string_view Name() const override { return "SetUserVariablesRequest"; }
  std::optional<std::string> Build(const SmartFox& client, Message& out) const override;

 private:
  std::vector<Variable> variables_;
};

class SetRoomVariablesRequest : public Request {
 public:
  explicit SetRoomVariablesRequest(std::vector<Variable> variables, RoomPtr room = nullptr)
      : variables_(std::move(variables)), room_(std::move(room)) {}
  std::string_view Name() const override { return "SetRoomVariablesRequest"; }
  std::optional<std::string> Build(const SmartFox& client, Message& out) const override;

 private:
  std::vector<Variable> variables_;
  RoomPtr room_;
};

}  // namespace quen::sfs
