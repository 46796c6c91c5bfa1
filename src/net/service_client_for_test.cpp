#include "net/service_client_for_test.h"

#include <fmt/format.h>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/lua/stack.h"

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
  Listen(EventType::RoomJoin, &ServiceClientForTest_quen::OnRoomJoin);
  Listen(EventType::RoomJoinError, &ServiceClientForTest_quen::OnRoomJoinError);
  ListenToLogs();
}

void ServiceClientForTest_quen::SetTestSFSObject(std::shared_ptr<SFSObjectList> sfsObjList) {
  testSFSObjectList = std::move(sfsObjList);
  testSFSObjectTable = {};
}

void ServiceClientForTest_quen::SetActionList(std::shared_ptr<ActionList> actList) {
  testActionList = std::move(actList);
  testActionTable = {};
}

void ServiceClientForTest_quen::SetTestSFSObject(lua::LuaRef scriptList) {
  testSFSObjectList.reset();
  testSFSObjectTable = scriptList.isTable() ? std::move(scriptList) : lua::LuaRef();
}

void ServiceClientForTest_quen::SetActionList(lua::LuaRef scriptList) {
  testActionList.reset();
  testActionTable = scriptList.isTable() ? std::move(scriptList) : lua::LuaRef();
}

std::shared_ptr<net::SFSObject> ServiceClientForTest_quen::Parameters(size_t entry, int32_t code) {
  std::shared_ptr<net::SFSObject> params;
  if (testSFSObjectList && entry < testSFSObjectList->size()) params = (*testSFSObjectList)[entry];
  if (testSFSObjectTable.isTable()) {
    lua_State* L = lua::LuaEnv::Get().L();
    testSFSObjectTable.Push(L);
    lua_rawgeti(L, -1, static_cast<lua_Integer>(entry + 1));
    try {
      params = lua::Read<std::shared_ptr<net::SFSObject>>(L, -1);
    } catch (const std::exception& e) {
      log::Error(fmt::format("{}parameters entry {}: {}", TAG, entry, e.what()));
    }
    lua_pop(L, 2);
  }
  if (!params)
    log::Error(fmt::format("{}action {} needs parameters entry {}: none was set (SetTestSFSObject)", TAG, code, entry));
  return params;
}

std::optional<int32_t> ServiceClientForTest_quen::TakeAction() {
  if (testActionList) {
    if (testActionList->empty()) return std::nullopt;
    int32_t code = testActionList->front();
    // The last action stays, so it repeats for as long as the server answers.
    if (testActionList->size() > 1) testActionList->erase(testActionList->begin());
    return code;
  }
  if (!testActionTable.isTable()) return std::nullopt;
  lua_State* L = lua::LuaEnv::Get().L();
  testActionTable.Push(L);
  int table = lua_gettop(L);
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, table));
  std::optional<int32_t> code;
  if (n > 0) {
    lua_rawgeti(L, table, 1);
    int ok = 0;
    lua_Integer v = lua_tointegerx(L, -1, &ok);
    if (ok) code = static_cast<int32_t>(v);
    else log::Error(fmt::format("{}the action list holds a {} where an action code belongs", TAG, luaL_typename(L, -1)));
    lua_pop(L, 1);
    if (n > 1) {  // as table.remove(list, 1)
      for (lua_Integer i = 1; i < n; ++i) {
        lua_rawgeti(L, table, i + 1);
        lua_rawseti(L, table, i);
      }
      lua_pushnil(L);
      lua_rawseti(L, table, n);
    }
  }
  lua_settop(L, table - 1);
  return code;
}

void ServiceClientForTest_quen::DoNextAction() {
  std::optional<int32_t> code = TakeAction();
  if (!code) return;
  static constexpr const char* kCommands[] = {nullptr, "joinSlots", "joinSlotsRoom", "spin", "spin"};
  if (*code < 0 || *code > 4) return;
  std::shared_ptr<net::SFSObject> params = Parameters(static_cast<size_t>(*code), *code);
  if (!params) return;
  if (*code == 0)
    RequestLogin(testUserName, testPassword, "casino", params.get());
  else
    SendExMessage(kCommands[*code], params.get(), *code >= 3);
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
    ++counters.connects;
    log::Info(fmt::format("▼ [ SmartFox ], [connect succeed!], [ip : {}, port : {}]", sfsHost, sfsPort));
    heartBeatEnabled = true;
    testStepDelay = kAfterConnectOrLogin;
  } else {
    ++counters.errors["connect"];
    log::Error(fmt::format("▼ [ SmartFox ], [connect failed!], [ip : {}, port : {}]", sfsHost, sfsPort));
    OnConnectionLost("connection fail");
  }
}

void ServiceClientForTest_quen::OnLogin(const sfs::Event&) {
  ++counters.logins;
  ClearHeartBeatWait();
  testStepDelay = kAfterConnectOrLogin;
}

void ServiceClientForTest_quen::OnLoginError(const sfs::Event& evt) {
  ++counters.errors[fmt::format("login {}", evt.GetInt("errorCode"))];
  log::Error("[ SmartFox ], OnSmartFoxLoginError: " + evt.GetString("errorMessage"));
  Unload();
}

void ServiceClientForTest_quen::OnLoginOut(const sfs::Event&) {
  ClearHeartBeatWait();
  heartBeatEnabled = false;
}

void ServiceClientForTest_quen::OnRoomJoin(const sfs::Event& evt) {
  ++counters.roomJoins;
  OnRoomJoinRecord(evt);
}

void ServiceClientForTest_quen::OnRoomJoinError(const sfs::Event& evt) {
  ++counters.errors[fmt::format("join {}", evt.GetInt("errorCode"))];
  OnRoomJoinErrorRecord(evt);
}

void ServiceClientForTest_quen::OnExtensionResponse(const sfs::Event& evt) {
  std::string cmd = evt.GetString("cmd");
  ++counters.answers;
  if (sfs::ObjectPtr params = evt.GetObject("params"))
    if (int32_t code = params->GetInt("c").value_or(0); code != 0) ++counters.errors[fmt::format("{} {}", cmd, code)];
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
