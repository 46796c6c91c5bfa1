// A second server client for automated play: once connected it logs in and plays a list of
// actions (login, "joinSlots", "joinSlotsRoom", "spin") with fixed frame delays, counting the
// spins the server answers. It never calls into Lua, sends no heartbeats and queues nothing.
#pragma once

#include <map>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/server_client.h"

namespace quen {

class ServiceClientForTest_quen : public ServerClientBase {
  QUEN_REFLECT(ServiceClientForTest_quen)
 public:
  using SFSObjectList = std::vector<std::shared_ptr<net::SFSObject>>;
  using ActionList = std::vector<int32_t>;

  // Working frames from a connection or a login to the next action, and from an answered
  // "joinSlots", "joinSlotsRoom" or "spin" to the next.
  static constexpr int32_t kAfterConnectOrLogin = 60;
  static constexpr int32_t kAfterResponse = 180;

  // Takes the test login from the settings "Quen.Net"/"TestUserName" and "TestPassword".
  void Awake() override;
  void Update() override;

  void ConnectToServer(int32_t wstype, const std::string& host, int32_t port, bool isDebug) override;
  void SendExMessage(const std::string& strCmd, net::SFSObject* sfsObj, bool inRoom) override;
  bool SendMessage(const sfs::Request& request, const std::string& cmd, int32_t uid) override;
  void RequestHeartBeat() override {}
  void OnConnectionLost(const std::string& reason) override {
    ++counters.errors["connection lost"];
    MarkConnectionLost(reason);
  }

  // Kept as given, not copied: the caller may go on changing them, and sees the actions go from
  // its list as they are played. Scripts hand over their Lua tables (sequences from 1), which are
  // kept the same way.
  void SetTestSFSObject(std::shared_ptr<SFSObjectList> sfsObjList);
  void SetActionList(std::shared_ptr<ActionList> actList);
  void SetTestSFSObject(lua::LuaRef scriptList);
  void SetActionList(lua::LuaRef scriptList);
  void DoNextAction();

  const std::string& Tag() const override { return TAG; }
  static inline const std::string TAG = "[Net][ServiceClientForTest], ";

  int32_t testIndex = 1;
  std::shared_ptr<SFSObjectList> testSFSObjectList;
  std::shared_ptr<ActionList> testActionList;
  lua::LuaRef testSFSObjectTable;  // the script's lists, when a script set them
  lua::LuaRef testActionTable;
  int32_t testStepDelay = 0;
  int32_t spinCount = 0;
  // The test login: settings, "1" and "1" unless set.
  std::string testUserName = "1";
  std::string testPassword = "1";

  // What `quen bots` reports (native code only). Errors are counted by what failed and the
  // server's code: "login 6", "joinSlotsRoom 12", "spin 3", "connect", "connection lost".
  struct Counters {
    int64_t connects = 0, logins = 0, roomJoins = 0, answers = 0;
    std::map<std::string, int64_t> errors;
  };
  Counters counters;

 protected:
  bool LogsLibraryMessages() const override { return false; }
  lua::LuaRef UserTable(const sfs::User& user, bool byPlayerId) const override;

 private:
  std::shared_ptr<net::SFSObject> Parameters(size_t entry, int32_t code);
  // Takes the next action code from the list: removed from it unless it is the last one.
  std::optional<int32_t> TakeAction();
  void OnConnection(const sfs::Event& evt);
  void OnConnectionLostEvent(const sfs::Event& evt) { OnConnectionLost(evt.GetString("reason")); }
  void OnLogin(const sfs::Event&);
  void OnLoginError(const sfs::Event& evt);
  void OnLoginOut(const sfs::Event&);
  void OnExtensionResponse(const sfs::Event& evt);
  void OnRoomJoin(const sfs::Event& evt);
  void OnRoomJoinError(const sfs::Event& evt);
};

}  // namespace quen
