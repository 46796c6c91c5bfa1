// Controller and action ids and the parameter keys of the SmartFoxServer 2X protocol, shared by
// the client and the development server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quen::sfs::protocol {

inline constexpr uint8_t kSystemController = 0;
inline constexpr uint8_t kExtensionController = 1;

// System controller actions: requests and their responses share the id.
enum Action : int16_t {
  kHandshake = 0,
  kLogin = 1,
  kLogout = 2,
  kJoinRoom = 4,
  kGenericMessage = 7,
  kSetRoomVariables = 11,
  kSetUserVariables = 12,
  kCallExtension = 13,
  kLeaveRoom = 14,
  kSpectatorToPlayer = 17,
  kPlayerToSpectator = 18,
  kPingPong = 29,
  // Server-pushed notifications.
  kUserEnterRoom = 1000,
  kUserCountChange = 1001,
  kUserLost = 1002,
  kRoomLost = 1003,
  kUserExitRoom = 1004,
  kClientDisconnection = 1005,
};

// The name of an action for log lines ("joinRoom", "userCountChange"); the number for others.
std::string ActionName(int16_t action);

// A dispatch table keyed by system action. The client and the server each keep one, listing the
// handler of every action they take, so an action either has exactly one handler or is reported
// as unsupported.
template <class Handler>
struct ActionEntry {
  Action action;
  Handler handler;
};

template <class Handler, size_t N>
constexpr Handler FindHandler(const ActionEntry<Handler> (&table)[N], int16_t action) {
  for (const auto& entry : table)
    if (entry.action == action) return entry.handler;
  return nullptr;
}

// Generic message types.
inline constexpr int8_t kPublicMessage = 0;

// Keys of the top-level packet object.
inline constexpr const char* kKeyController = "c";
inline constexpr const char* kKeyAction = "a";
inline constexpr const char* kKeyParams = "p";

// Common keys.
inline constexpr const char* kKeyErrorCode = "ec";
inline constexpr const char* kKeyErrorParams = "ep";

// Handshake.
inline constexpr const char* kKeyApi = "api";
inline constexpr const char* kKeyClientType = "cl";
inline constexpr const char* kKeyReconnectionToken = "rt";
inline constexpr const char* kKeySessionToken = "tk";
inline constexpr const char* kKeyCompressionThreshold = "ct";
inline constexpr const char* kKeyMaxMessageSize = "ms";

// Login and logout.
inline constexpr const char* kKeyZoneName = "zn";
inline constexpr const char* kKeyUserName = "un";
inline constexpr const char* kKeyPassword = "pw";
inline constexpr const char* kKeyLoginParams = "p";
inline constexpr const char* kKeyPrivilegeId = "pi";
inline constexpr const char* kKeyUserId = "id";
inline constexpr const char* kKeyRoomList = "rl";
inline constexpr const char* kKeyReconnectionSeconds = "rs";

// Join room: request "n" (name) or "i" (id), "p" password, "rl" room to leave, "sp" as spectator;
// response "r" (room array) and "ul" (user list).
inline constexpr const char* kKeyJoinRoomName = "n";
inline constexpr const char* kKeyJoinRoomId = "i";
inline constexpr const char* kKeyJoinPassword = "p";
inline constexpr const char* kKeyJoinRoomToLeave = "rl";
inline constexpr const char* kKeyJoinAsSpectator = "sp";
inline constexpr const char* kKeyRoom = "r";
inline constexpr const char* kKeyUserList = "ul";

// Room id, user id, player id as used by messages, variables and player switching.
inline constexpr const char* kKeyR = "r";
inline constexpr const char* kKeyU = "u";
inline constexpr const char* kKeyPlayerId = "p";
inline constexpr const char* kKeyVarList = "vl";

// Generic messages.
inline constexpr const char* kKeyMessageType = "t";
inline constexpr const char* kKeyMessage = "m";
inline constexpr const char* kKeyExtraParams = "p";

// Extension requests and responses.
inline constexpr const char* kKeyExtCommand = "c";
inline constexpr const char* kKeyExtParams = "p";
inline constexpr const char* kKeyExtRoom = "r";

// Server-pushed notifications.
inline constexpr const char* kKeyUserCount = "uc";
inline constexpr const char* kKeySpectatorCount = "sc";
inline constexpr const char* kKeyDisconnectionReason = "dr";

// Error codes the server sends under "ec", with the texts the client shows; "{0}", "{1}" are
// replaced by the strings under "ep".
enum ErrorCode : int16_t {
  kErrZoneNotFound = 1,
  kErrWrongPassword = 3,
  kErrAlreadyLoggedIn = 6,
  kErrServerFull = 7,
  kErrGeneric = 28,
  kErrUserAlreadyJoined = 19,
  kErrRoomFull = 20,
  kErrRoomWrongPassword = 21,
  kErrRoomNotFound = 22,
  kErrNoPlayerSlots = 32,
  kErrNoSpectatorSlots = 33,
  kErrNotGameRoom = 34,
  kErrNotJoinedInRoom = 35,
};
std::string ErrorMessage(int code, const std::vector<std::string>& params);

// Reasons of a server-initiated disconnection ("dr"), and the texts of connection-lost events.
enum DisconnectionReason : int8_t { kReasonIdle = 0, kReasonKick = 1, kReasonBan = 2 };
inline constexpr const char* kLostIdle = "idle";
inline constexpr const char* kLostKick = "kick";
inline constexpr const char* kLostBan = "ban";
inline constexpr const char* kLostManual = "manual";
inline constexpr const char* kLostUnknown = "unknown";

inline constexpr const char* kApiVersion = "1.8.6";

}  // namespace quen::sfs::protocol
