// The game's one connection to the game server, and the scripts' only way to it. Connection and
// login events are told to the scripts at once; room and extension events wait in messageList
// and reach the scripts one per working frame, each as a new table passed to the
// "OnReceiveReponse" function of the Lua global "GameServiceClient".
#pragma once

#include <deque>
#include "platform/core/runtime.h"
#include <map>
#include <string>

#include "net/server_client.h"
#include "platform/lua/call.h"

namespace quen {

class GameServiceClient_quen : public ServerClientBase {
  QUEN_REFLECT(GameServiceClient_quen)
 public:
  // The script-side client: the global table "GameServiceClient" seen through one operation.
  class IGameServiceClient {
   public:
    IGameServiceClient() = default;
    explicit IGameServiceClient(lua::LuaInterface table) : table_(std::move(table)) {}
    bool bound() const { return table_.bound(); }
    // Calls GameServiceClient:OnReceiveReponse(luaTable); raises "no such function
    // OnReceiveReponse" when the table lacks it.
    void OnReceiveReponse(const lua::LuaRef& luaTable) const { table_.Invoke("OnReceiveReponse", luaTable); }

   private:
    lua::LuaInterface table_;
  };

  struct TempSFSMessage {
    TempSFSMessage(int32_t mtype, sfs::Event evt) : mtype(mtype), evt(std::move(evt)) {}
    int32_t mtype;
    sfs::Event evt;
  };

  static inline engine::RunLocal<GameServiceClient_quen*> Instance{nullptr};
  static GameServiceClient_quen* GetInstance() { return Instance; }
  static void SetInstance(GameServiceClient_quen* client) { Instance = client; }

  void Awake() override;
  void OnDestroy() override;
  void Update() override;

  void ConnectToServer(int32_t wstype, const std::string& host, int32_t port, bool isDebug) override;
  void OnInit() override;
  void SendExMessage(const std::string& strCmd, net::SFSObject* sfsObj, bool inRoom) override;
  void OnConnectionLost(const std::string& reason) override;
  void setZeroValuePara(const std::string& msg, int32_t _type) { m_zeroValueList[msg] = _type; }

  const std::string& Tag() const override { return TAG; }
  static inline const std::string TAG = "[Net][GameServiceClient], ";

  IGameServiceClient iClient;
  std::map<std::string, int32_t> m_zeroValueList;
  std::deque<TempSFSMessage> messageList;

  // Delivery: the first queued event, if any, goes to its handler.
  void checkMessage();
  void addMessageToList(int32_t mtype, const sfs::Event& evt) { messageList.emplace_back(mtype, evt); }
  void dispatchMessage(int32_t mtype, const sfs::Event& evt);
  void OnHeartBeatTimeout();

 private:
  void Notify(const lua::LuaRef& table);
  void OnReceiveReponse(const sfs::Event& evt, lua::LuaRef table);
  lua::LuaRef EventTable(const char* cmd, const lua::LuaRef& data) const;

  void OnConnection(const sfs::Event& evt);
  void OnConnectionLostEvent(const sfs::Event& evt);
  void OnHandShake(const sfs::Event&) {}
  void OnLogin(const sfs::Event& evt);
  void OnLoginError(const sfs::Event& evt);
  void OnLoginOut(const sfs::Event& evt);

  void OnExtensionResponse(const sfs::Event& evt);
  void OnUserVariablesUpdate(const sfs::Event& evt);
  void OnUserExitRoom(const sfs::Event& evt);
  void OnUserEnterRoom(const sfs::Event& evt);
  void OnRoomJoin(const sfs::Event& evt);
  void OnRoomVariablesUpdate(const sfs::Event& evt);
  void OnPublicMessage(const sfs::Event& evt);
  void OnUserStandUp(const sfs::Event& evt);
  void OnUserSitDown(const sfs::Event& evt);
  void OnSlotError(const char* what, const sfs::Event& evt);
};

}  // namespace quen
