#include "platform/sfs/events.h"

namespace quen::sfs {

std::string_view EventTypeName(EventType type) {
  switch (type) {
    case EventType::Connection: return "connection";
    case EventType::ConnectionLost: return "connectionLost";
    case EventType::ConnectionRetry: return "connectionRetry";
    case EventType::ConnectionResume: return "connectionResume";
    case EventType::Handshake: return "handshake";
    case EventType::Login: return "login";
    case EventType::LoginError: return "loginError";
    case EventType::Logout: return "logout";
    case EventType::ExtensionResponse: return "extensionResponse";
    case EventType::UserVariablesUpdate: return "userVariablesUpdate";
    case EventType::UserExitRoom: return "userExitRoom";
    case EventType::UserEnterRoom: return "userEnterRoom";
    case EventType::UserCountChange: return "userCountChange";
    case EventType::RoomJoin: return "roomJoin";
    case EventType::RoomJoinError: return "roomJoinError";
    case EventType::RoomVariablesUpdate: return "roomVariablesUpdate";
    case EventType::PublicMessage: return "publicMessage";
    case EventType::PlayerToSpectator: return "playerToSpectator";
    case EventType::PlayerToSpectatorError: return "playerToSpectatorError";
    case EventType::SpectatorToPlayer: return "spectatorToPlayer";
    case EventType::SpectatorToPlayerError: return "spectatorToPlayerError";
  }
  return "unknown";
}

template <class T>
const T* Event::Find(std::string_view key) const {
  auto it = params_.find(key);
  return it == params_.end() ? nullptr : std::get_if<T>(&it->second);
}

bool Event::GetBool(std::string_view key, bool fallback) const {
  auto p = Find<bool>(key);
  return p ? *p : fallback;
}
int64_t Event::GetInt(std::string_view key, int64_t fallback) const {
  auto p = Find<int64_t>(key);
  return p ? *p : fallback;
}
std::string Event::GetString(std::string_view key, std::string fallback) const {
  auto p = Find<std::string>(key);
  return p ? *p : fallback;
}
UserPtr Event::GetUser(std::string_view key) const {
  auto p = Find<UserPtr>(key);
  return p ? *p : nullptr;
}
RoomPtr Event::GetRoom(std::string_view key) const {
  auto p = Find<RoomPtr>(key);
  return p ? *p : nullptr;
}
ObjectPtr Event::GetObject(std::string_view key) const {
  auto p = Find<ObjectPtr>(key);
  return p ? *p : nullptr;
}
std::vector<std::string> Event::GetStringList(std::string_view key) const {
  auto p = Find<std::vector<std::string>>(key);
  return p ? *p : std::vector<std::string>{};
}

}  // namespace quen::sfs
