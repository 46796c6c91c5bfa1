// Users, rooms and their variables, as the client keeps them and as both sides put them on the
// wire (each travels as an array of its fields in a fixed order).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sfs/data.h"

namespace quen::sfs {

// Variable type ids as they travel (distinct from the data type ids).
enum class VariableType : int8_t { Null = 0, Bool = 1, Int = 2, Double = 3, String = 4, Object = 5, Array = 6 };

std::string_view VariableTypeName(VariableType type);

class Variable {
 public:
  Variable() = default;
  // The type follows the value: bool, any integer (kept as int), float or double, strings,
  // objects, arrays; anything else becomes null.
  Variable(std::string name, Value value);

  static Variable Null(std::string name) { return Variable(std::move(name), Value::Null()); }
  static Variable Bool(std::string name, bool v) { return Variable(std::move(name), Value::Bool(v)); }
  static Variable Int(std::string name, int32_t v) { return Variable(std::move(name), Value::Int(v)); }
  static Variable Double(std::string name, double v) { return Variable(std::move(name), Value::Double(v)); }
  static Variable String(std::string name, std::string v) { return Variable(std::move(name), Value::UtfString(std::move(v))); }
  static Variable Object(std::string name, ObjectPtr v) { return Variable(std::move(name), Value::Object(std::move(v))); }
  static Variable Array(std::string name, ArrayPtr v) { return Variable(std::move(name), Value::Array(std::move(v))); }

  const std::string& Name() const { return name_; }
  VariableType Type() const { return type_; }
  bool IsNull() const { return type_ == VariableType::Null; }
  const Value& GetValue() const { return value_; }
  std::optional<bool> GetBoolValue() const;
  std::optional<int32_t> GetIntValue() const;
  std::optional<double> GetDoubleValue() const;
  const std::string* GetStringValue() const;
  ObjectPtr GetSFSObjectValue() const;
  ArrayPtr GetSFSArrayValue() const;

  bool is_private = false;
  bool is_persistent = false;  // room variables only

  // [name, type, value, private] for user variables; room variables add [persistent].
  ArrayPtr ToArray(bool room_variable) const;
  // Throws std::runtime_error naming the fault when the array is not a variable.
  static Variable FromArray(const SFSArray& array);

 private:
  std::string name_;
  VariableType type_ = VariableType::Null;
  Value value_;
};

using VariableMap = std::map<std::string, Variable, std::less<>>;

class Room;

class User {
 public:
  User(int32_t id, std::string name, bool is_it_me = false) : id_(id), name_(std::move(name)), is_it_me_(is_it_me) {}

  int32_t Id() const { return id_; }
  const std::string& Name() const { return name_; }
  bool IsItMe() const { return is_it_me_; }
  int16_t PrivilegeId() const { return privilege_id_; }
  void SetPrivilegeId(int16_t id) { privilege_id_ = id; }

  // The player id in the room the client joined last (0 when none is joined, -1 for a spectator).
  int PlayerId() const;
  // 0 when the user is not in that room; -1 for a spectator.
  int PlayerIdIn(const Room& room) const;
  bool IsPlayerInRoom(const Room& room) const { return PlayerIdIn(room) > 0; }
  bool IsSpectatorInRoom(const Room& room) const { return PlayerIdIn(room) < 0; }
  void SetPlayerId(int32_t room_id, int player_id) { player_ids_[room_id] = player_id; }
  void RemovePlayerId(int32_t room_id) { player_ids_.erase(room_id); }

  const Variable* GetVariable(std::string_view name) const;
  bool ContainsVariable(std::string_view name) const { return GetVariable(name) != nullptr; }
  const VariableMap& Variables() const { return variables_; }
  // A null variable removes the name, as on the server.
  void SetVariable(const Variable& v);

  // Shared by all users of one client: the id of the room joined last (or -1).
  void SetLastJoinedRoomSource(std::shared_ptr<const int32_t> source) { last_joined_ = std::move(source); }

  // [id, name, privilege, player id, variables]: the player id is the one in `room_id`.
  ArrayPtr ToArray(int32_t room_id) const;
  // Reads the array of a user; player_room_id (when >= 0) receives the player id it carries.
  static std::shared_ptr<User> FromArray(const SFSArray& array, int32_t player_room_id);

 private:
  int32_t id_;
  std::string name_;
  bool is_it_me_;
  int16_t privilege_id_ = 0;
  std::map<int32_t, int> player_ids_;
  VariableMap variables_;
  std::shared_ptr<const int32_t> last_joined_;
};

using UserPtr = std::shared_ptr<User>;

class Room {
 public:
  Room(int32_t id, std::string name, std::string group_id = "default")
      : id_(id), name_(std::move(name)), group_id_(std::move(group_id)) {}

  int32_t Id() const { return id_; }
  const std::string& Name() const { return name_; }
  const std::string& GroupId() const { return group_id_; }

  bool is_game = false;
  bool is_hidden = false;
  bool is_password_protected = false;
  bool is_joined = false;
  int user_count = 0;
  int max_users = 0;
  int spectator_count = 0;
  int max_spectators = 0;

  const std::vector<UserPtr>& UserList() const { return users_; }
  std::vector<UserPtr> PlayerList() const;
  std::vector<UserPtr> SpectatorList() const;
  UserPtr GetUserById(int32_t id) const;
  UserPtr GetUserByName(std::string_view name) const;
  void AddUser(UserPtr user);
  void RemoveUser(int32_t user_id);

  const Variable* GetVariable(std::string_view name) const;
  bool ContainsVariable(std::string_view name) const { return GetVariable(name) != nullptr; }
  const VariableMap& Variables() const { return variables_; }
  void SetVariable(const Variable& v);

  // [id, name, group, is game, hidden, password, user count, max users, variables
  //  (, spectator count, max spectators for game rooms)]
  ArrayPtr ToArray() const;
  static std::shared_ptr<Room> FromArray(const SFSArray& array);

 private:
  int32_t id_;
  std::string name_;
  std::string group_id_;
  std::vector<UserPtr> users_;
  VariableMap variables_;
};

using RoomPtr = std::shared_ptr<Room>;

}  // namespace quen::sfs
