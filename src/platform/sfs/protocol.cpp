#include "platform/sfs/protocol.h"

#include <map>

namespace quen::sfs::protocol {

std::string ActionName(int16_t action) {
  switch (action) {
    case kHandshake: return "handshake";
    case kLogin: return "login";
    case kLogout: return "logout";
    case kJoinRoom: return "joinRoom";
    case kGenericMessage: return "genericMessage";
    case kSetRoomVariables: return "setRoomVariables";
    case kSetUserVariables: return "setUserVariables";
    case kCallExtension: return "callExtension";
    case kLeaveRoom: return "leaveRoom";
    case kSpectatorToPlayer: return "spectatorToPlayer";
    case kPlayerToSpectator: return "playerToSpectator";
    case kPingPong: return "pingPong";
    case kUserEnterRoom: return "userEnterRoom";
    case kUserCountChange: return "userCountChange";
    case kUserLost: return "userLost";
    case kRoomLost: return "roomLost";
    case kUserExitRoom: return "userExitRoom";
    case kClientDisconnection: return "clientDisconnection";
  }
  return std::to_string(action);
}

std::string ErrorMessage(int code, const std::vector<std::string>& params) {
  static const std::map<int, std::string> kTexts = {
      {0, "Client API version is obsolete: {0}; required version: {1}"},
      {1, "Requested Zone {0} does not exist"},
      {2, "User name {0} is not recognized"},
      {3, "Wrong password for user {0}"},
      {4, "User {0} is banned"},
      {5, "Zone {0} is full"},
      {6, "User {0} is already logged in Zone {1}"},
      {7, "The server is full"},
      {8, "Zone {0} is currently inactive"},
      {10, "Guest users not allowed in Zone {0}"},
      {19, "User {0} already joined in Room"},
      {20, "Room {0} is full"},
      {21, "Wrong password for Room {0}"},
      {22, "Requested Room does not exist"},
      {23, "Room {0} is locked"},
      {28, "{0}"},
      {32, "Switch user error; no player slots available in Room {0}"},
      {33, "Switch user error; no spectator slots available in Room {0}"},
      {34, "Switch user error; Room {0} is not a Game Room"},
      {35, "Switch user error; you are not joined in Room {0}"},
  };
  auto it = kTexts.find(code);
  if (it == kTexts.end()) return "Error code " + std::to_string(code);
  std::string text = it->second;
  for (size_t i = 0; i < params.size(); ++i) {
    std::string mark = "{" + std::to_string(i) + "}";
    if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), params[i]);
  }
  return text;
}

}  // namespace quen::sfs::protocol
