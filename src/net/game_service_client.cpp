#include "net/game_service_client.h"

#include <fmt/format.h>

#include "app/main_controller.h"
#include "net/proto/common_reflection.h"
#include "platform/core/failures.h"
#include "platform/core/world.h"
#include "platform/base/log.h"

namespace quen {

using sfs::EventType;

namespace {

// The queued event kinds, by the number stored in TempSFSMessage::mtype.
constexpr EventType kQueued[] = {
    EventType::ExtensionResponse,   EventType::UserVariablesUpdate,    EventType::UserExitRoom,
    EventType::UserEnterRoom,       EventType::RoomJoin,               EventType::RoomJoinError,
    EventType::RoomVariablesUpdate, EventType::PublicMessage,          EventType::PlayerToSpectator,
    EventType::PlayerToSpectatorError, EventType::SpectatorToPlayer,   EventType::SpectatorToPlayerError,
};

std::string Endpoint(const std::string& host, int32_t port) { return fmt::format("[ip : {}, port : {}]", host, port); }

// A handler reads a parameter the library should always supply; an event without it is dropped.
bool Requires(const sfs::Event& evt, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (!evt.Has(key)) {
      log::Warning(fmt::format("{}{} event without \"{}\" dropped", GameServiceClient_quen::TAG,
                               sfs::EventTypeName(evt.Type()), key));
      return false;
    }
  return true;
}

}  // namespace

void GameServiceClient_quen::Awake() { Instance = this; }

void GameServiceClient_quen::OnDestroy() {
  if (Instance == this) Instance = nullptr;
}

void GameServiceClient_quen::Update() {
  if (SkipsThisFrame()) return;
  Pump();
  checkMessage();
  // The reply timer goes first, so a wait opened below is first counted next frame.
  if (waitForHeartBeat) {
    waitForHeartBeatTimer += engine::Time::deltaTime();
    if (waitForHeartBeatTimer >= HEART_BEAT_TIMEOUT_INTERVAL) OnHeartBeatTimeout();
  }
  if (heartBeatEnabled) {
    heartBeatTimer += engine::Time::unscaledDeltaTime();
    if (heartBeatTimer >= HEART_BEAT_INTERVAL) {
      RequestHeartBeat();
      heartBeatTimer = 0;
      waitForHeartBeat = true;
      waitForHeartBeatTimer = 0;
    }
  }
}

void GameServiceClient_quen::OnHeartBeatTimeout() {
  waitForHeartBeat = false;
  waitForHeartBeatTimer = 0;
  heartBeatOutCount += 1;
  if (heartBeatOutCount < HEART_BEAT_OUT_TIMES) return;
  heartBeatOutCount = 0;
  if (smartFox) smartFox->KillConnection();
  heartBeatEnabled = false;
  OnConnectionLost("hb-timeout");
}

void GameServiceClient_quen::ConnectToServer(int32_t, const std::string& host, int32_t port, bool) {
  MainController* root = MainController::Instance();
  BeginConnect(host, port, root && root->isTestBuild);
  iClient = luaEnv ? IGameServiceClient(lua::LuaInterface::BindGlobal("GameServiceClient")) : IGameServiceClient();
  Listen(EventType::Connection, &GameServiceClient_quen::OnConnection);
  Listen(EventType::ConnectionLost, &GameServiceClient_quen::OnConnectionLostEvent);
  Listen(EventType::ConnectionResume, &GameServiceClient_quen::OnConnectionResume);
  Listen(EventType::ConnectionRetry, &GameServiceClient_quen::OnConnectionRetry);
  Listen(EventType::Handshake, &GameServiceClient_quen::OnHandShake);
  Listen(EventType::Login, &GameServiceClient_quen::OnLogin);
  Listen(EventType::LoginError, &GameServiceClient_quen::OnLoginError);
  Listen(EventType::Logout, &GameServiceClient_quen::OnLoginOut);
  for (int32_t kind = 0; kind < static_cast<int32_t>(std::size(kQueued)); ++kind)
    Listen(kQueued[kind], [this, kind](const sfs::Event& e) { addMessageToList(kind, e); });
  ListenToLogs();
  log::Info("▲ [ SmartFox ], [connect to server...], " + Endpoint(host, port));
}

void GameServiceClient_quen::OnInit() { log::Info(TAG + "OnInit"); }

void GameServiceClient_quen::Notify(const lua::LuaRef& table) {
  if (!iClient.bound()) return;
  // A script error must not unwind through the library's pump; it is the scripts' to fix.
  try {
    iClient.OnReceiveReponse(table);
  } catch (const std::exception& e) {
    engine::UncaughtErrors::Report(TAG + "OnReceiveReponse", e);
  }
}

void GameServiceClient_quen::OnConnectionLost(const std::string& reason) {
  MarkConnectionLost(reason);
  if (iClient.bound()) Notify(lua::TableBuilder().Set("cmd", "Connect").Set("status", "Failed").Set("reason", reason));
}

// ---- connection and login events (told at once)

void GameServiceClient_quen::OnConnection(const sfs::Event& evt) {
  ClearHeartBeatWait();
  const char* status = "Success";
  if (evt.GetBool("success")) {
    log::Info("▼ [ SmartFox ], [connect succeed!], " + Endpoint(sfsHost, sfsPort));
    heartBeatEnabled = true;
  } else {
    log::Warning("▼ [ SmartFox ], [connect failed!], " + Endpoint(sfsHost, sfsPort));
    OnConnectionLost("connection fail");
    status = "Failed";
  }
  if (iClient.bound()) Notify(lua::TableBuilder().Set("cmd", "Connect").Set("status", status));
}

void GameServiceClient_quen::OnConnectionLostEvent(const sfs::Event& evt) {
  log::Info(TAG + "OnConnectionLost");
  OnConnectionLost(evt.GetString("reason"));
}

void GameServiceClient_quen::OnLogin(const sfs::Event& evt) {
  sfs::UserPtr user = evt.GetUser("user");
  std::string name = user ? user->Name() : std::string();
  log::Info("▼ [ SmartFox ], [login succeed!], [userId : " + name + ", zone : " + evt.GetString("zone") + "]");
  if (!luaEnv) return OnReceiveReponse(evt, {});
  OnReceiveReponse(evt, lua::TableBuilder().Set("cmd", "Login").Set("userId", name).Set("status", "Success"));
}

void GameServiceClient_quen::OnLoginError(const sfs::Event& evt) {
  std::string text = evt.GetString("errorMessage");
  log::Warning("[ SmartFox ], OnSmartFoxLoginError: " + text);
  if (iClient.bound())
    Notify(lua::TableBuilder().Set("cmd", "Login").Set("status", "Failed").Set("errorMessage", text));
  Unload();
}

void GameServiceClient_quen::OnLoginOut(const sfs::Event& evt) {
  log::Info("[ SmartFox " + evt.GetString("zone") + " ], OnSmartFoxLogout.");
  if (!luaEnv)
    OnReceiveReponse(evt, {});
  else
    OnReceiveReponse(evt, lua::TableBuilder().Set("cmd", "Logout").Set("status", "Success"));
  heartBeatEnabled = false;
}

void GameServiceClient_quen::OnReceiveReponse(const sfs::Event& evt, lua::LuaRef table) {
  ClearHeartBeatWait();
  sfs::ObjectPtr data = evt.GetObject("data");
  if (evt.Params().empty() || !data || !iClient.bound()) return;
  if (const sfs::Bytes* m = data->GetByteArray("m")) table.Set("data", *m);
  Notify(table);
}

// ---- queued events

void GameServiceClient_quen::checkMessage() {
  if (messageList.empty()) return;
  TempSFSMessage msg = std::move(messageList.front());
  messageList.pop_front();
  dispatchMessage(msg.mtype, msg.evt);
}

void GameServiceClient_quen::dispatchMessage(int32_t mtype, const sfs::Event& evt) {
  switch (mtype) {
    case 0: return OnExtensionResponse(evt);
    case 1: return OnUserVariablesUpdate(evt);
    case 2: return OnUserExitRoom(evt);
    case 3: return OnUserEnterRoom(evt);
    case 4: return OnRoomJoin(evt);
    case 5: return OnRoomJoinErrorRecord(evt);
    case 6: return OnRoomVariablesUpdate(evt);
    case 7: return OnPublicMessage(evt);
    case 8: return OnUserStandUp(evt);
    case 9: return OnSlotError("OnUserStandUpError", evt);
    case 10: return OnUserSitDown(evt);
    case 11: return OnSlotError("OnUserSitDownError", evt);
    default: log::Warning(fmt::format("{}unknown queued event kind {}", TAG, mtype));
  }
}

lua::LuaRef GameServiceClient_quen::EventTable(const char* cmd, const lua::LuaRef& data) const {
  return lua::TableBuilder().Set("cmd", cmd).Set("data", data).Set("errorcode", 0);
}

void GameServiceClient_quen::OnExtensionResponse(const sfs::Event& evt) {
  ClearHeartBeatWait();
  sfs::ObjectPtr params = evt.GetObject("params");
  std::string cmd = evt.GetString("cmd");
  if (!params || !iClient.bound()) return;
  lua::TableBuilder t;
  t.Set("cmd", cmd);
  if (const sfs::Bytes* m = params->GetByteArray("m")) t.Set("data", *m);
  t.Set("errorcode", static_cast<int64_t>(params->GetInt("c").value_or(0)));
  if (const std::string* e = params->GetText("e")) t.Set("errormsg", *e);
  Notify(t);
}

void GameServiceClient_quen::OnUserVariablesUpdate(const sfs::Event& evt) {
  if (!Requires(evt, {"user", "changedVars"}) || !iClient.bound()) return;
  sfs::UserPtr user = evt.GetUser("user");
  if (!user) return;
  lua::LuaRef data = lua::TableBuilder().Set("userId", user->Name()).Set("IsItMe", user->IsItMe());
  for (const auto& name : evt.GetStringList("changedVars")) setVariableToLuaTable(data, name, user->GetVariable(name));
  Notify(EventTable("UserUpdate", data));
}

void GameServiceClient_quen::OnUserExitRoom(const sfs::Event& evt) {
  if (!Requires(evt, {"user", "room"}) || !iClient.bound()) return;
  sfs::UserPtr user = evt.GetUser("user");
  sfs::RoomPtr room = evt.GetRoom("room");
  if (!user || !room) return;
  Notify(EventTable("UserExitRoom", lua::TableBuilder().Set("userId", user->Name()).Set("IsItMe", user->IsItMe()).Set("roomName", room->Name())));
}

void GameServiceClient_quen::OnUserEnterRoom(const sfs::Event& evt) {
  if (!Requires(evt, {"user", "room"})) return;
  sfs::UserPtr user = evt.GetUser("user");
  sfs::RoomPtr room = evt.GetRoom("room");
  if (!user || !room) return;
  int playerId = m_lastJoinedRoom ? user->PlayerIdIn(*m_lastJoinedRoom) : 0;
  log::Info(fmt::format("OnUserEnterRoom userId = {}; playerId = {}", user->Name(), playerId));
  if (!iClient.bound()) return;
  Notify(EventTable("UserEnterRoom", lua::TableBuilder()
                                         .Set("userId", user->Name())
                                         .Set("IsItMe", user->IsItMe())
                                         .Set("playerId", playerId)
                                         .Set("roomName", room->Name())));
}

void GameServiceClient_quen::OnRoomJoin(const sfs::Event& evt) {
  if (!Requires(evt, {"room"})) return;
  OnRoomJoinRecord(evt);
  if (!m_lastJoinedRoom) return;
  log::Info("GameServiceClient OnRoomJoin");
  if (iClient.bound()) Notify(EventTable("RoomJoin", lua::TableBuilder().Set("roomName", m_lastJoinedRoom->Name())));
}

void GameServiceClient_quen::OnRoomVariablesUpdate(const sfs::Event& evt) {
  // Read from the joined room, not the event's: with none joined the event only uses up its frame.
  if (!m_lastJoinedRoom || !Requires(evt, {"changedVars"}) || !iClient.bound()) return;
  lua::LuaRef data = lua::LuaRef::NewTable();
  for (const auto& name : evt.GetStringList("changedVars")) setVariableToLuaTable(data, name, m_lastJoinedRoom->GetVariable(name));
  Notify(EventTable("OnRoomVariablesUpdate", data));
}

void GameServiceClient_quen::OnPublicMessage(const sfs::Event& evt) {
  if (!Requires(evt, {"sender"})) return;
  log::Info("-------------- OnPublic Messgag");
  sfs::UserPtr sender = evt.GetUser("sender");
  if (!sender || !iClient.bound()) return;
  lua::TableBuilder data;
  data.Set("sender", sender->Name());
  if (evt.Has("message")) data.Set("message", evt.GetString("message"));
  Notify(EventTable("PublicMessage", data));
}

void GameServiceClient_quen::OnUserStandUp(const sfs::Event& evt) {
  if (!Requires(evt, {"user"}) || !iClient.bound()) return;
  sfs::UserPtr user = evt.GetUser("user");
  if (!user) return;
  Notify(EventTable("UserStandUp", lua::TableBuilder().Set("userId", user->Name())));
}

void GameServiceClient_quen::OnUserSitDown(const sfs::Event& evt) {
  if (!Requires(evt, {"user"}) || !iClient.bound()) return;
  sfs::UserPtr user = evt.GetUser("user");
  if (!user) return;
  int playerId = m_lastJoinedRoom ? user->PlayerIdIn(*m_lastJoinedRoom) : 0;
  Notify(EventTable("UserSitDown", lua::TableBuilder().Set("playerId", playerId).Set("userId", user->Name())));
}

void GameServiceClient_quen::OnSlotError(const char* what, const sfs::Event& evt) {
  log::Info(TAG + what + " reason = " + evt.GetString("errorMessage"));
}

// ---- requests

void GameServiceClient_quen::SendExMessage(const std::string& strCmd, net::SFSObject* sfsObj, bool inRoom) {
  sfs::ObjectPtr data = net::DataOf(sfsObj);
  int32_t uid = data->GetInt("i").value_or(0);
  if (!data->GetByteArray("m")) {
    int fill = 0;  // 1: an integer message with value 0, 2: a long one
    if (strCmd == "dailySpin" || strCmd == "editFaceId" || strCmd == "routtleTest" || strCmd == "joinRouttleRoom")
      fill = 1;
    else if (strCmd == "getInboxMessages" || strCmd == "getFriendMessages")
      fill = 2;
    else if (auto it = m_zeroValueList.find(strCmd); it != m_zeroValueList.end() && (it->second == 1 || it->second == 2))
      fill = it->second;
    // Both messages at value 0 encode to zero bytes; encoded all the same, so the payload
    // follows the schema.
    if (fill) {
      std::string bytes = fill == 1 ? net::Encode(CommonInteger()) : net::Encode(CommonLong());
      data->PutByteArray("m", sfs::Bytes(bytes.begin(), bytes.end()));
    }
  }
  std::string msg;
  if (const std::string* text = data->GetText("msg")) msg = *text;
  data->RemoveElement("msg");
  if (!inRoom || !m_lastJoinedRoom) {
    SendMessage(sfs::ExtensionRequest(strCmd, data), strCmd, uid);
  } else if (strCmd == "publicmsg") {
    log::Info("------------------ Send Msg " + msg);
    SendMessage(sfs::PublicMessageRequest(msg, nullptr, m_lastJoinedRoom), strCmd, uid);
  } else {
    SendMessage(sfs::ExtensionRequest(strCmd, data, m_lastJoinedRoom), strCmd, uid);
  }
}

}  // namespace quen
