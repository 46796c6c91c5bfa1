#include "net/service_client_for_test.h"

#include <fmt/format.h>

#include "platform/base/config.h"
#include "platform/base/log.h"

namespace quen {

using sfs::EventType;

void ServiceClientForTest_quen::Awake() {
  const auto& config = framework::Config::Global();
  testUserName = config.GetString("Quen.Net", "TestUserName", testUserName);
  testPassword = config.GetString("Quen.Net", "TestPassword", testPassword);
}

void ServiceClientForTest_quen::Update() {
  if (SkipsThisFrame()) return;
  Pump();
  if (testStepDelay > 0 && --testStepDelay == 0) DoNextAction();
}

void ServiceClientForTest_quen::ConnectToServer(int32_t, const std::string& host, int32_t port, bool) {
  BeginConnect(host, port, false);
  Listen(EventType::Connection, &ServiceClientForTest_quen::OnConnection);
  Listen(EventType::ConnectionLost, &ServiceClientForTest_quen::OnConnectionLostEvent);
  Listen(EventType::ConnectionResume, &ServiceClientForTest_quen::OnConnectionResume);
  Listen(EventType::ConnectionRetry, &ServiceClientForTest_quen::OnConnectionRetry);
  Listen(EventType::Login, &ServiceClientForTest_quen::OnLogin);
  Listen(EventType::LoginError, &ServiceClientForTest_quen::OnLoginError);
  Listen(EventType::Logout, &ServiceClientForTest_quen::OnLoginOut);
  Listen(EventType::ExtensionResponse, &ServiceClientForTest_quen::OnExtensionResponse);
  Listen(EventType::RoomJoin, &ServiceClientForTest_quen::OnRoomJoinRecord);
  Listen(EventType::RoomJoinError, &ServiceClientForTest_quen::OnRoomJoinErrorRecord);
  ListenToLogs();
}

net::SFSObject* ServiceClientForTest_quen::Parameters(size_t entry, int32_t code) {
  if (!testSFSObjectList || entry >= testSFSObjectList->size() || !(*testSFSObjectList)[entry]) {
    log::Error(fmt::format("{}action {} needs parameters entry {}: none was set (SetTestSFSObject)", TAG, code, entry));
    return nullptr;
  }
  return (*testSFSObjectList)[entry].get();
}

void ServiceClientForTest_quen::DoNextAction() {
  if (!testActionList || testActionList->empty()) return;
  int32_t code = testActionList->front();
  // The last action stays, so it repeats for as long as the server answers.
  if (testActionList->size() > 1) testActionList->erase(testActionList->begin());
  static constexpr const char* kCommands[] = {nullptr, "joinSlots", "joinSlotsRoom", "spin", "spin"};
  if (code < 0 || code > 4) return;
  net::SFSObject* params = Parameters(static_cast<size_t>(code), code);
  if (!params) return;
  if (code == 0)
    RequestLogin(testUserName, testPassword, "casino", params);
  else
    SendExMessage(kCommands[code], params, code >= 3);
}

bool ServiceClientForTest_quen::SendMessage(const sfs::Request& request, const std::string&, int32_t) {
  if (!smartFox || !smartFox->IsConnected()) return false;
  smartFox->Send(request);
  return true;
}

void ServiceClientForTest_quen::SendExMessage(const std::string& strCmd, net::SFSObject* sfsObj, bool inRoom) {
  // Sent as it is: no payload filling, no "msg" handling.
  sfs::ObjectPtr data = net::DataOf(sfsObj);
  if (inRoom && m_lastJoinedRoom)
    SendMessage(sfs::ExtensionRequest(strCmd, data, m_lastJoinedRoom), strCmd, 0);
  else
    SendMessage(sfs::ExtensionRequest(strCmd, data), strCmd, 0);
}

void ServiceClientForTest_quen::OnConnection(const sfs::Event& evt) {
  ClearHeartBeatWait();
  if (evt.GetBool("success")) {
    log::Info(fmt::format("▼ [ SmartFox ], [connect succeed!], [ip : {}, port : {}]", sfsHost, sfsPort));
    heartBeatEnabled = true;
    testStepDelay = kAfterConnectOrLogin;
  } else {
    log::Error(fmt::format("▼ [ SmartFox ], [connect failed!], [ip : {}, port : {}]", sfsHost, sfsPort));
    OnConnectionLost("connection fail");
  }
}

void ServiceClientForTest_quen::OnLogin(const sfs::Event&) {
  ClearHeartBeatWait();
  testStepDelay = kAfterConnectOrLogin;
}

void ServiceClientForTest_quen::OnLoginError(const sfs::Event& evt) {
  log::Error("[ SmartFox ], OnSmartFoxLoginError: " + evt.GetString("errorMessage"));
  Unload();
}

void ServiceClientForTest_quen::OnLoginOut(const sfs::Event&) {
  ClearHeartBeatWait();
  heartBeatEnabled = false;
}

void ServiceClientForTest_quen::OnExtensionResponse(const sfs::Event& evt) {
  std::string cmd = evt.GetString("cmd");
  if (cmd == "joinSlots" || cmd == "joinSlotsRoom" || cmd == "spin") testStepDelay = kAfterResponse;
  if (cmd == "spin") ++spinCount;
}

lua::LuaRef ServiceClientForTest_quen::UserTable(const sfs::User& user, bool byPlayerId) const {
  lua::LuaRef t = ServerClientBase::UserTable(user, byPlayerId);
  // This twin names the user by its account name in the player table, and never has the icon URL.
  if (byPlayerId) t.Set("name", user.Name());
  lua_State* L = lua::LuaEnv::Get().L();
  t.Push(L);
  lua_pushnil(L);
  lua_setfield(L, -2, "fbIconUrl");
  lua_pop(L, 1);
  return t;
}

}  // namespace quen
