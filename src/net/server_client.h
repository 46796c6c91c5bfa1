// What the game's server client and its scripted test twin share: the library connection and its
// listeners, the status, the send path, the fixed requests, the heartbeat bookkeeping, the
// fix-update pacing and the room queries. The two classes differ in what they tell the scripts
// (GameServiceClient_quen) or play by themselves (ServiceClientForTest_quen).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/data_object.h"
#include "platform/core/object.h"
#include "platform/lua/ref.h"
#include "platform/sfs/smartfox.h"

namespace quen {

enum class NetStatus : int32_t { IsConnected = 0, IsConnecting = 1, IsLogined = 2, IsConnectLost = 3 };
struct NetStatusTag {
  static const engine::TypeInfo& StaticType();
};

enum class VariableStyle : int32_t { IS_BOOL = 1, IS_INT = 2, IS_STRING = 3, IS_OBJ = 4, IS_DOUBLE = 5 };
struct VariableStyleTag {
  static const engine::TypeInfo& StaticType();
};

class ServerClientBase : public engine::Behaviour {
  QUEN_REFLECT(ServerClientBase)
 public:
  ServerClientBase() = default;
  ~ServerClientBase() override;

  // ---- script-visible operations shared by both clients
  NetStatus GetNetStatus() const;
  virtual void ConnectToServer(int32_t wstype, const std::string& host, int32_t port, bool isDebug) = 0;
  virtual void OnInit() {}
  void EnableFixUpdate() { enableFixUpdate = true; }
  void DisconnectedFromServer();
  void Unload();
  void KillConnection();
  void RequestLogin(const std::string& name, const std::string& password, const std::string& zone, net::SFSObject* sfsObject);
  void RequestLogoutOut();
  void RequestLeaveRoom();
  void RequestGetUserInfoByFacebookIds(const std::vector<int64_t>& fbIdList);
  virtual void RequestHeartBeat();
  virtual bool SendMessage(const sfs::Request& request, const std::string& cmd, int32_t uid);
  virtual void SendExMessage(const std::string& strCmd, net::SFSObject* sfsObj, bool inRoom) = 0;
  void SitDown();
  void StandUp();
  void SendRoomChatMessage(const std::string& message, net::SFSObject* sfsObject);
  int32_t GetPlayerId() const;
  lua::LuaRef GetPlayerInfoById(int32_t playerId) const;
  lua::LuaRef GetUserInfoById(const std::string& userId) const;
  lua::LuaRef GetRoomInfo() const;
  lua::LuaRef GetAllPlayerIdInRoom() const;
  lua::LuaRef GetRoomVariable(const std::vector<std::string>& changedVars) const;
  virtual void OnConnectionLost(const std::string& reason) = 0;
  void OnInfoMessage(const sfs::LogEvent&) {}
  void OnWarnMessage(const sfs::LogEvent& evt);
  void OnErrorMessage(const sfs::LogEvent& evt);

  // ---- fields (names as the scripts know them)
  std::shared_ptr<sfs::SmartFox> smartFox;
  bool luaEnv = false;  // the Lua environment was taken at the last connect
  std::string sfsHost;
  int32_t sfsPort = 0;
  double heartBeatTimer = 0;
  bool heartBeatEnabled = false;
  int32_t heartBeatOutCount = 0;
  bool waitForHeartBeat = false;
  double waitForHeartBeatTimer = 0;
  bool enableFixUpdate = false;
  int32_t fixUpdateCount = 0;
  static constexpr const char* HEART_BEAT_CMD = "hb";
  int32_t HEART_BEAT_OUT_TIMES = 6;
  double HEART_BEAT_INTERVAL = 15;
  double HEART_BEAT_TIMEOUT_INTERVAL = 10;
  sfs::RoomPtr m_lastJoinedRoom;

  virtual const std::string& Tag() const = 0;

  // `smartFox` for scripts: one proxy per library object, so a script sees the same object each
  // time. Setting it replaces the library object (nil drops it); the listeners stay where they are.
  std::shared_ptr<net::SmartFoxClient> ScriptSmartFox();
  void SetScriptSmartFox(net::SmartFoxClient* client) { smartFox = client ? client->client : nullptr; }

 protected:
  // The fix-update step: true when this frame does no work.
  bool SkipsThisFrame();
  void Pump();
  // Connect steps shared by both clients: teardown, the Lua environment, a new library object
  // asked to connect. The listeners are added by the caller.
  void BeginConnect(const std::string& host, int32_t port, bool debug);
  void Listen(sfs::EventType type, sfs::EventListener listener);
  template <class C>
  void Listen(sfs::EventType type, void (C::*handler)(const sfs::Event&)) {
    C* self = static_cast<C*>(this);
    Listen(type, [self, handler](const sfs::Event& e) { (self->*handler)(e); });
  }
  void ListenToLogs();
  virtual void Reset();
  void ClearHeartBeatWait();
  void OnSendMsgError(const std::string& cmd, const std::string& reason, int32_t uid);
  // The library's warnings and errors that mean the connection is gone (by their cause); logs
  // the message when asked.
  void CheckLibraryMessage(const sfs::LogEvent& evt, bool warning);
  virtual bool LogsLibraryMessages() const { return true; }
  // The user table of the queries; the test client names and fills a few keys differently.
  virtual lua::LuaRef UserTable(const sfs::User& user, bool byPlayerId) const;
  // The shared part of the connection-lost step: log, heartbeat off, wait cleared.
  void MarkConnectionLost(const std::string& reason);

  void OnConnectionResume(const sfs::Event&);
  void OnConnectionRetry(const sfs::Event&);
  void OnRoomJoinRecord(const sfs::Event& evt);
  void OnRoomJoinErrorRecord(const sfs::Event&) { m_lastJoinedRoom.reset(); }

 private:
  std::vector<std::pair<sfs::EventType, int>> listeners_;
  std::vector<std::pair<sfs::LogLevel, int>> log_listeners_;
  std::shared_ptr<net::SmartFoxClient> script_smart_fox_;
};

// Sets `name` in the table from a library variable: bool, int, double and string values; null,
// object and array variables (and an absent one) set nothing.
void setVariableToLuaTable(lua::LuaRef table, const std::string& name, const sfs::Variable* variable);

// The text of "icon": the double rounded to the nearest integer, halves to even.
std::string RoundedIconText(double value);

}  // namespace quen
