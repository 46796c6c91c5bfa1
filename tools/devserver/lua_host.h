// The Lua side of the development server: one lua_State holding every zone's and room's
// extension module. A module is a file returning a table of handlers:
//   onLogin(user, params)               -> true[, outParams] | false, "reason"
//   onRequest(user, cmd, params, room)  room is nil for zone requests
//   onUserJoinRoom(user, room), onUserLeave(user)
// and calls the global table `server` (see lua_host.cpp) to answer, broadcast, set variables and
// join users to rooms. Handlers run on the server's thread, one at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sfs/data.h"
#include "platform/sfs/entities.h"

struct lua_State;

namespace quen::devserver {

struct UserView {
  int id = -1;
  std::string name;
  int player_id = 0;  // in the room of the call, when there is one
};

struct RoomView {
  int id = -1;
  std::string name;
  std::string group;
};

// What the Lua API reaches in the server. Errors come back as text (empty: success).
class ExtensionApi {
 public:
  virtual ~ExtensionApi() = default;
  virtual void SendExtension(int user_id, const std::string& cmd, sfs::ObjectPtr params, int room_id) = 0;
  virtual std::string BroadcastExtension(int room_id, const std::string& cmd, sfs::ObjectPtr params) = 0;
  virtual std::string SetUserVariables(int user_id, const std::vector<sfs::Variable>& vars) = 0;
  virtual std::string SetRoomVariables(int room_id, const std::vector<sfs::Variable>& vars) = 0;
  virtual std::string JoinRoom(int user_id, const std::string& room_name, bool as_spectator) = 0;
  virtual std::vector<UserView> RoomUsers(int room_id) = 0;
  virtual std::string SessionToken(int user_id) = 0;
};

class LuaHost {
 public:
  explicit LuaHost(ExtensionApi& api);
  ~LuaHost();
  LuaHost(const LuaHost&) = delete;
  LuaHost& operator=(const LuaHost&) = delete;

  // Runs the file and keeps the table it returns; throws std::runtime_error with the Lua message.
  int LoadModule(const std::filesystem::path& file);

  struct LoginResult {
    bool accepted = true;
    std::string error;
    sfs::ObjectPtr out;
  };
  LoginResult CallLogin(int module, const UserView& user, const std::string& password_hash, const sfs::ObjectPtr& params);
  // False when the module has no onRequest or the handler raised an error (which is logged).
  bool CallRequest(int module, const UserView& user, const std::string& cmd, const sfs::ObjectPtr& params, const RoomView* room);
  void CallHook(int module, const char* name, const UserView& user, const RoomView* room);

 private:
  bool PushHandler(int module, const char* name);
  bool Call(int nargs, int nresults, const std::string& what);

  lua_State* L_;
  ExtensionApi& api_;
};

// Conversions between data objects and Lua tables (exposed for tests).
void PushSFSObject(lua_State* L, const sfs::SFSObject& object);
sfs::ObjectPtr ToSFSObject(lua_State* L, int index);

}  // namespace quen::devserver
