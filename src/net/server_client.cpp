#include "net/server_client.h"

#include <fmt/format.h>

#include <cmath>

#include "lua/lua_module.h"
#include "net/proto/common_reflection.h"
#include "platform/base/log.h"
#include "platform/lua/call.h"

namespace quen {

using sfs::EventType;

ServerClientBase::~ServerClientBase() {
  // The library object may outlive this component only through its own I/O thread, which never
  // calls listeners; drop ours and the connection now.
  if (smartFox) {
    smartFox->RemoveAllEventListeners();
    for (auto [level, id] : log_listeners_) smartFox->RemoveLogListener(level, id);
    smartFox->Disconnect();
  }
}

NetStatus ServerClientBase::GetNetStatus() const {
  if (!smartFox) return NetStatus::IsConnectLost;
  if (!smartFox->CurrentZone().empty()) return NetStatus::IsLogined;
  if (smartFox->IsConnected()) return NetStatus::IsConnected;
  if (smartFox->IsConnecting()) return NetStatus::IsConnecting;
  return NetStatus::IsConnectLost;
}

std::shared_ptr<net::SmartFoxClient> ServerClientBase::ScriptSmartFox() {
  if (!smartFox) {
    script_smart_fox_.reset();
    return nullptr;
  }
  if (!script_smart_fox_ || script_smart_fox_->client != smartFox) script_smart_fox_ = std::make_shared<net::SmartFoxClient>(smartFox);
  return script_smart_fox_;
}

bool ServerClientBase::SkipsThisFrame() {
  if (!enableFixUpdate) return false;
  ++fixUpdateCount;
  return fixUpdateCount % 2 == 0;
}

void ServerClientBase::Pump() {
  // A listener may tear the connection down; hold the object until the pump returns.
  if (auto client = smartFox) client->ProcessEvents();
}

void ServerClientBase::BeginConnect(const std::string& host, int32_t port, bool debug) {
  Unload();
  luaEnv = Vornkit::LuaModule::Instance() != nullptr;
  sfsPort = port;
  sfsHost = host;
  smartFox = sfs::SmartFox::Create();
  smartFox->SetDebug(debug);
  smartFox->Connect(host, port);
}

void ServerClientBase::Listen(EventType type, sfs::EventListener listener) {
  listeners_.emplace_back(type, smartFox->AddEventListener(type, std::move(listener)));
}

void ServerClientBase::ListenToLogs() {
  log_listeners_.emplace_back(sfs::LogLevel::Info, smartFox->AddLogListener(sfs::LogLevel::Info, [this](const sfs::LogEvent& e) { OnInfoMessage(e); }));
  log_listeners_.emplace_back(sfs::LogLevel::Warning, smartFox->AddLogListener(sfs::LogLevel::Warning, [this](const sfs::LogEvent& e) { OnWarnMessage(e); }));
  log_listeners_.emplace_back(sfs::LogLevel::Error, smartFox->AddLogListener(sfs::LogLevel::Error, [this](const sfs::LogEvent& e) { OnErrorMessage(e); }));
}

void ServerClientBase::DisconnectedFromServer() {
  heartBeatEnabled = false;
  if (smartFox) smartFox->Disconnect();
}

void ServerClientBase::KillConnection() {
  if (smartFox) smartFox->KillConnection();
  heartBeatEnabled = false;
}

void ServerClientBase::Unload() {
  heartBeatEnabled = false;
  if (smartFox) smartFox->Disconnect();
  Reset();
}

void ServerClientBase::Reset() {
  if (smartFox) {
    for (auto [type, id] : listeners_) smartFox->RemoveEventListener(type, id);
    for (auto [level, id] : log_listeners_) smartFox->RemoveLogListener(level, id);
  }
  listeners_.clear();
  log_listeners_.clear();
  ClearHeartBeatWait();
  if (smartFox) {
    if (m_lastJoinedRoom) {
      SendMessage(sfs::LeaveRoomRequest(m_lastJoinedRoom), "leaveRoom", 0);
      m_lastJoinedRoom.reset();
    }
    SendMessage(sfs::LogoutRequest(), "logout", 0);
  }
  smartFox.reset();
}

void ServerClientBase::ClearHeartBeatWait() {
  waitForHeartBeat = false;
  waitForHeartBeatTimer = 0;
  heartBeatOutCount = 0;
}

void ServerClientBase::MarkConnectionLost(const std::string& reason) {
  log::Info(Tag() + "OnConnectionLost reason = " + reason);
  heartBeatEnabled = false;
  ClearHeartBeatWait();
}

bool ServerClientBase::SendMessage(const sfs::Request& request, const std::string& cmd, int32_t uid) {
  if (smartFox && smartFox->IsConnected()) {
    smartFox->Send(request);
    return true;
  }
  OnSendMsgError(cmd, "Connect Invalid for SendMessage!!", uid);
  return false;
}

void ServerClientBase::OnSendMsgError(const std::string& cmd, const std::string& reason, int32_t) {
  log::Info(Tag() + "OnSendMsgError cmd = " + cmd + ", reason = " + reason);
}

void ServerClientBase::RequestLogin(const std::string& name, const std::string& password, const std::string& zone,
                                    net::SFSObject* sfsObject) {
  SendMessage(sfs::LoginRequest(name, password, zone, sfsObject ? sfsObject->data : nullptr), "login", 0);
}

void ServerClientBase::RequestLogoutOut() { SendMessage(sfs::LogoutRequest(), "logout", 0); }

void ServerClientBase::RequestLeaveRoom() { SendMessage(sfs::LeaveRoomRequest(m_lastJoinedRoom), "leaveRoom", 0); }

void ServerClientBase::RequestGetUserInfoByFacebookIds(const std::vector<int64_t>& fbIdList) {
  CommonLongList ids;
  for (int64_t id : fbIdList) ids.add_value(id);
  std::string bytes = net::Encode(ids);
  auto data = std::make_shared<net::SFSObject>();
  data->data->PutByteArray("m", sfs::Bytes(bytes.begin(), bytes.end()));
  data->data->PutInt("i", 0);
  SendExMessage("getUserInfoByFacebookIds", data.get(), false);
}

void ServerClientBase::RequestHeartBeat() {
  auto data = std::make_shared<net::SFSObject>();
  SendExMessage(HEART_BEAT_CMD, data.get(), false);
}

void ServerClientBase::SitDown() {
  if (!m_lastJoinedRoom) return;
  if (LogsLibraryMessages()) log::Info("▲ [ SmartFox ], [ send extension command ], [ name : UserSitDown ]");
  SendMessage(sfs::SpectatorToPlayerRequest(m_lastJoinedRoom), "UserSitDown", 0);
}

void ServerClientBase::StandUp() {
  if (!m_lastJoinedRoom) return;
  if (LogsLibraryMessages()) log::Info("▲ [ SmartFox ], [ send extension command ], [ name : UserStandUp ]");
  SendMessage(sfs::PlayerToSpectatorRequest(m_lastJoinedRoom), "UserStandUp", 0);
}

void ServerClientBase::SendRoomChatMessage(const std::string& message, net::SFSObject* sfsObject) {
  // Straight to the library: when it is not connected its own warning reports the loss.
  if (message.empty() || !smartFox) return;
  smartFox->Send(sfs::PublicMessageRequest(message, sfsObject ? sfsObject->data : nullptr, m_lastJoinedRoom));
}

void ServerClientBase::OnWarnMessage(const sfs::LogEvent& evt) { CheckLibraryMessage(evt, true); }
void ServerClientBase::OnErrorMessage(const sfs::LogEvent& evt) { CheckLibraryMessage(evt, false); }

void ServerClientBase::CheckLibraryMessage(const sfs::LogEvent& evt, bool warning) {
  // The library says what a line reports; its wording is only shown. A failed connect is its
  // connection event alone, so it is told twice (that event's two tables), never as a loss here.
  if (warning && evt.cause == sfs::LogCause::NotConnected) OnConnectionLost("poor connection");
  if (!warning && evt.cause == sfs::LogCause::ReadError) OnConnectionLost("read error");
  if (LogsLibraryMessages()) log::Info(evt.message);
}

void ServerClientBase::OnConnectionResume(const sfs::Event&) {
  ClearHeartBeatWait();
  heartBeatEnabled = true;
}

void ServerClientBase::OnConnectionRetry(const sfs::Event&) { ClearHeartBeatWait(); }

void ServerClientBase::OnRoomJoinRecord(const sfs::Event& evt) { m_lastJoinedRoom = evt.GetRoom("room"); }

// ---- queries

int32_t ServerClientBase::GetPlayerId() const {
  if (!m_lastJoinedRoom || !smartFox || !smartFox->MySelf()) return 0;
  return smartFox->MySelf()->PlayerIdIn(*m_lastJoinedRoom);
}

std::string RoundedIconText(double value) {
  // nearbyint rounds in the current mode, which is to-nearest-even unless someone changed it.
  return fmt::format("{}", static_cast<int64_t>(std::nearbyint(value)));
}

lua::LuaRef ServerClientBase::UserTable(const sfs::User& user, bool) const {
  lua::LuaRef t = lua::LuaRef::NewTable();
  t.Set("userId", user.Name());
  t.Set("playerId", m_lastJoinedRoom ? user.PlayerIdIn(*m_lastJoinedRoom) : user.PlayerId());
  // A user lacking one of the game's variables gets no key for it (the server always sets them).
  if (const auto* n = user.GetVariable("n"); n && n->GetStringValue()) t.Set("name", *n->GetStringValue());
  if (const auto* ic = user.GetVariable("ic"); ic && ic->GetDoubleValue()) t.Set("icon", RoundedIconText(*ic->GetDoubleValue()));
  if (const auto* vl = user.GetVariable("vl"); vl && vl->GetIntValue()) t.Set("vipLevel", *vl->GetIntValue());
  if (const auto* cp = user.GetVariable("cp"); cp && cp->GetDoubleValue()) t.Set("chips", *cp->GetDoubleValue());
  const auto* fbic = user.GetVariable("fbic");
  t.Set("fbIconUrl", fbic && fbic->GetStringValue() ? *fbic->GetStringValue() : std::string());
  return t;
}

lua::LuaRef ServerClientBase::GetPlayerInfoById(int32_t playerId) const {
  if (!luaEnv) return {};
  if (m_lastJoinedRoom)
    for (const auto& u : m_lastJoinedRoom->PlayerList())
      if (u->PlayerIdIn(*m_lastJoinedRoom) == playerId) return UserTable(*u, true);
  return lua::LuaRef::NewTable();
}

lua::LuaRef ServerClientBase::GetUserInfoById(const std::string& userId) const {
  if (!luaEnv) return {};
  if (m_lastJoinedRoom)
    for (const auto& u : m_lastJoinedRoom->UserList())
      if (u->Name() == userId) return UserTable(*u, false);
  return lua::LuaRef::NewTable();
}

lua::LuaRef ServerClientBase::GetRoomInfo() const {
  if (!luaEnv) return {};
  lua::LuaRef t = lua::LuaRef::NewTable();
  if (!m_lastJoinedRoom) return t;
  const auto& r = *m_lastJoinedRoom;
  t.Set("Id", r.Id());
  t.Set("Name", r.Name());
  t.Set("groupId", r.GroupId());
  if (LogsLibraryMessages())
    log::Info(fmt::format("▼ [ SmartFox ] [ GetRoomInfo ] Id = {}; Name = {}; groupId = {}", r.Id(), r.Name(), r.GroupId()));
  return t;
}

lua::LuaRef ServerClientBase::GetAllPlayerIdInRoom() const {
  if (!luaEnv) return {};
  lua::LuaRef t = lua::LuaRef::NewTable();
  if (!m_lastJoinedRoom) return t;
  lua_State* L = lua::LuaEnv::Get().L();
  t.Push(L);
  lua_Integer i = 1;
  for (const auto& u : m_lastJoinedRoom->PlayerList()) {
    lua_pushinteger(L, u->PlayerIdIn(*m_lastJoinedRoom));
    lua_rawseti(L, -2, i++);
  }
  lua_pop(L, 1);
  return t;
}

lua::LuaRef ServerClientBase::GetRoomVariable(const std::vector<std::string>& changedVars) const {
  if (!luaEnv) return {};
  lua::LuaRef t = lua::LuaRef::NewTable();
  if (!m_lastJoinedRoom) return t;
  for (const auto& name : changedVars) setVariableToLuaTable(t, name, m_lastJoinedRoom->GetVariable(name));
  return t;
}

void setVariableToLuaTable(lua::LuaRef table, const std::string& name, const sfs::Variable* variable) {
  if (!variable) return;
  // Variable names may hold NUL bytes, so the key goes in with its length.
  auto set = [&](const auto& value) {
    lua_State* L = lua::LuaEnv::Get().L();
    table.Push(L);
    lua_pushlstring(L, name.data(), name.size());
    lua::Push(L, value);
    lua_settable(L, -3);
    lua_pop(L, 1);
  };
  switch (variable->Type()) {
    case sfs::VariableType::Bool: set(variable->GetBoolValue().value_or(false)); break;
    case sfs::VariableType::Int: set(static_cast<int64_t>(variable->GetIntValue().value_or(0))); break;
    case sfs::VariableType::Double: set(variable->GetDoubleValue().value_or(0.0)); break;
    case sfs::VariableType::String:
      if (const std::string* s = variable->GetStringValue()) set(*s);
      break;
    default: break;  // null, object and array variables are not converted
  }
}

}  // namespace quen
