#include "platform/sfs/requests.h"

#include "platform/sfs/md5.h"
#include "platform/sfs/protocol.h"
#include "platform/sfs/smartfox.h"

namespace quen::sfs {

namespace p = protocol;

namespace {

Message System(int16_t action) { return Message{p::kSystemController, action, SFSObject::New()}; }

// The given room, else the room joined last; fails when neither exists.
RoomPtr TargetRoom(const SmartFox& client, const RoomPtr& room) { return room ? room : client.LastJoinedRoom(); }

bool IsJoined(const SmartFox& client, const RoomPtr& room) {
  for (const auto& r : client.JoinedRooms())
    if (r->Id() == room->Id()) return true;
  return false;
}

ArrayPtr VariableList(const std::vector<Variable>& vars, bool room) {
  auto list = SFSArray::New();
  for (const auto& v : vars) list->AddSFSArray(v.ToArray(room));
  return list;
}

}  // namespace

std::optional<std::string> LoginRequest::Build(const SmartFox& client, Message& out) const {
  out = System(p::kLogin);
  out.params->PutUtfString(p::kKeyZoneName, zone_);
  out.params->PutUtfString(p::kKeyUserName, user_name_);
  out.params->PutUtfString(p::kKeyPassword, password_.empty() ? std::string() : Md5Hex(client.SessionToken() + password_));
  if (params_) out.params->PutSFSObject(p::kKeyLoginParams, params_);
  return std::nullopt;
}

std::optional<std::string> LogoutRequest::Build(const SmartFox& client, Message& out) const {
  if (client.CurrentZone().empty()) return "you are not logged in";
  out = System(p::kLogout);
  return std::nullopt;
}

std::optional<std::string> JoinRoomRequest::Build(const SmartFox& client, Message& out) const {
  if (room_id_ < 0 && room_name_.empty()) return "no room id or name given";
  out = System(p::kJoinRoom);
  if (room_id_ >= 0) {
    out.params->PutInt(p::kKeyJoinRoomId, room_id_);
  } else {
    out.params->PutUtfString(p::kKeyJoinRoomName, room_name_);
  }
  if (!password_.empty()) out.params->PutUtfString(p::kKeyJoinPassword, password_);
  if (room_to_leave_) out.params->PutInt(p::kKeyJoinRoomToLeave, *room_to_leave_);
  if (as_spectator_) out.params->PutBool(p::kKeyJoinAsSpectator, true);
  return std::nullopt;
}

std::optional<std::string> LeaveRoomRequest::Build(const SmartFox& client, Message& out) const {
  RoomPtr room = TargetRoom(client, room_);
  if (!room) return "no room given and none joined";
  out = System(p::kLeaveRoom);
  out.params->PutInt(p::kKeyR, room->Id());
  return std::nullopt;
}

std::optional<std::string> ExtensionRequest::Build(const SmartFox& client, Message& out) const {
  if (command_.empty()) return "missing extension command";
  out = Message{p::kExtensionController, p::kCallExtension, SFSObject::New()};
  out.params->PutUtfString(p::kKeyExtCommand, command_);
  out.params->PutInt(p::kKeyExtRoom, room_ ? room_->Id() : -1);
  out.params->PutSFSObject(p::kKeyExtParams, params_ ? params_ : SFSObject::New());
  return std::nullopt;
}

std::optional<std::string> PublicMessageRequest::Build(const SmartFox& client, Message& out) const {
  if (message_.empty()) return "public message is empty";
  RoomPtr room = TargetRoom(client, room_);
  if (!room) return "you must be joined in a room to send a message";
  if (!IsJoined(client, room)) return "you are not joined in the target room " + room->Name();
  auto me = client.MySelf();
  out = System(p::kGenericMessage);
  out.params->PutByte(p::kKeyMessageType, p::kPublicMessage);
  out.params->PutInt(p::kKeyR, room->Id());
  out.params->PutInt(p::kKeyU, me ? me->Id() : -1);
  out.params->PutUtfString(p::kKeyMessage, message_);
  if (params_) out.params->PutSFSObject(p::kKeyExtraParams, params_);
  return std::nullopt;
}

std::optional<std::string> SwitchSlotRequest::Build(const SmartFox& client, Message& out) const {
  RoomPtr room = TargetRoom(client, room_);
  if (!room) return "no room given and none joined";
  out = System(action_);
  out.params->PutInt(p::kKeyR, room->Id());
  return std::nullopt;
}

SpectatorToPlayerRequest::SpectatorToPlayerRequest(RoomPtr room) : SwitchSlotRequest(p::kSpectatorToPlayer, std::move(room)) {}
PlayerToSpectatorRequest::PlayerToSpectatorRequest(RoomPtr room) : SwitchSlotRequest(p::kPlayerToSpectator, std::move(room)) {}

std::optional<std::string> SetUserVariablesRequest::Build(const SmartFox& client, Message& out) const {
  if (variables_.empty()) return "no variables given";
  out = System(p::kSetUserVariables);
  out.params->PutSFSArray(p::kKeyVarList, VariableList(variables_, false));
  return std::nullopt;
}

std::optional<std::string> SetRoomVariablesRequest::Build(const SmartFox& client, Message& out) const {
  if (variables_.empty()) return "no variables given";
  RoomPtr room = TargetRoom(client, room_);
  if (!room) return "no room given and none joined";
  out = System(p::kSetRoomVariables);
  out.params->PutInt(p::kKeyR, room->Id());
  out.params->PutSFSArray(p::kKeyVarList, VariableList(variables_, true));
  return std::nullopt;
}

}  // namespace quen::sfs
