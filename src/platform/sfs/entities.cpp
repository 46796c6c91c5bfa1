#include "platform/sfs/entities.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace quen::sfs {

std::string_view VariableTypeName(VariableType type) {
  static constexpr std::string_view kNames[] = {"null", "bool", "int", "double", "string", "object", "array"};
  auto i = static_cast<size_t>(type);
  return i < std::size(kNames) ? kNames[i] : "unknown";
}

Variable::Variable(std::string name, Value value) : name_(std::move(name)) {
  switch (value.type) {
    case DataType::Bool: type_ = VariableType::Bool, value_ = value; break;
    case DataType::Byte:
    case DataType::Short:
    case DataType::Int:
    case DataType::Long: type_ = VariableType::Int, value_ = Value::Int(static_cast<int32_t>(*value.AsInteger())); break;
    case DataType::Float:
    case DataType::Double: type_ = VariableType::Double, value_ = Value::Double(*value.AsNumber()); break;
    case DataType::UtfString:
    case DataType::Text: type_ = VariableType::String, value_ = Value::UtfString(*value.AsString()); break;
    case DataType::SFSObject: type_ = VariableType::Object, value_ = value; break;
    case DataType::SFSArray: type_ = VariableType::Array, value_ = value; break;
    default: type_ = VariableType::Null, value_ = Value::Null(); break;
  }
}

std::optional<bool> Variable::GetBoolValue() const {
  if (type_ != VariableType::Bool) return std::nullopt;
  return std::get<bool>(value_.data);
}
std::optional<int32_t> Variable::GetIntValue() const {
  if (type_ != VariableType::Int) return std::nullopt;
  return std::get<int32_t>(value_.data);
}
std::optional<double> Variable::GetDoubleValue() const {
  if (type_ != VariableType::Double) return std::nullopt;
  return std::get<double>(value_.data);
}
const std::string* Variable::GetStringValue() const {
  return type_ == VariableType::String ? &std::get<std::string>(value_.data) : nullptr;
}
ObjectPtr Variable::GetSFSObjectValue() const {
  return type_ == VariableType::Object ? std::get<ObjectPtr>(value_.data) : nullptr;
}
ArrayPtr Variable::GetSFSArrayValue() const {
  return type_ == VariableType::Array ? std::get<ArrayPtr>(value_.data) : nullptr;
}

ArrayPtr Variable::ToArray(bool room_variable) const {
  auto a = SFSArray::New();
  a->AddUtfString(name_);
  a->AddByte(static_cast<int8_t>(type_));
  a->Add(value_);
  a->AddBool(is_private);
  if (room_variable) a->AddBool(is_persistent);
  return a;
}

Variable Variable::FromArray(const SFSArray& array) {
  const std::string* name = array.GetUtfString(0);
  auto type = array.GetInteger(1);
  const Value* value = array.Get(2);
  if (!name || !type || !value) throw std::runtime_error("variable array lacks its name, type or value");
  Value typed = *value;
  switch (static_cast<VariableType>(*type)) {
    case VariableType::Null: typed = Value::Null(); break;
    case VariableType::Bool:
      if (value->type != DataType::Bool) throw std::runtime_error(fmt::format("variable \"{}\" of type bool carries {}", *name, DataTypeName(value->type)));
      break;
    case VariableType::Int:
      if (!value->AsInteger()) throw std::runtime_error(fmt::format("variable \"{}\" of type int carries {}", *name, DataTypeName(value->type)));
      break;
    case VariableType::Double:
      if (!value->AsNumber()) throw std::runtime_error(fmt::format("variable \"{}\" of type double carries {}", *name, DataTypeName(value->type)));
      typed = Value::Double(*value->AsNumber());
      break;
    case VariableType::String:
      if (!value->AsString()) throw std::runtime_error(fmt::format("variable \"{}\" of type string carries {}", *name, DataTypeName(value->type)));
      break;
    case VariableType::Object:
      if (value->type != DataType::SFSObject) throw std::runtime_error(fmt::format("variable \"{}\" of type object carries {}", *name, DataTypeName(value->type)));
      break;
    case VariableType::Array:
      if (value->type != DataType::SFSArray) throw std::runtime_error(fmt::format("variable \"{}\" of type array carries {}", *name, DataTypeName(value->type)));
      break;
    default: throw std::runtime_error(fmt::format("variable \"{}\" has unknown type {}", *name, *type));
  }
  Variable v(*name, typed);
  v.is_private = array.GetBool(3).value_or(false);
  v.is_persistent = array.GetBool(4).value_or(false);
  return v;
}

namespace {
const Variable* Find(const VariableMap& vars, std::string_view name) {
  auto it = vars.find(name);
  return it == vars.end() ? nullptr : &it->second;
}
void Store(VariableMap& vars, const Variable& v) {
  if (v.IsNull()) {
    if (auto it = vars.find(v.Name()); it != vars.end()) vars.erase(it);
  } else {
    vars.insert_or_assign(v.Name(), v);
  }
}
}  // namespace

int User::PlayerIdIn(const Room& room) const {
  auto it = player_ids_.find(room.Id());
  return it == player_ids_.end() ? 0 : it->second;
}

int User::PlayerId() const {
  if (!last_joined_ || *last_joined_ < 0) return 0;
  auto it = player_ids_.find(*last_joined_);
  return it == player_ids_.end() ? 0 : it->second;
}

const Variable* User::GetVariable(std::string_view name) const { return Find(variables_, name); }
void User::SetVariable(const Variable& v) { Store(variables_, v); }

ArrayPtr User::ToArray(int32_t room_id) const {
  auto a = SFSArray::New();
  a->AddInt(id_);
  a->AddUtfString(name_);
  a->AddShort(privilege_id_);
  auto it = player_ids_.find(room_id);
  a->AddShort(static_cast<int16_t>(it == player_ids_.end() ? 0 : it->second));
  auto vars = SFSArray::New();
  for (const auto& [n, v] : variables_)
    if (!v.is_private) vars->AddSFSArray(v.ToArray(false));
  a->AddSFSArray(vars);
  return a;
}

UserPtr User::FromArray(const SFSArray& array, int32_t player_room_id) {
  auto id = array.GetInteger(0);
  const std::string* name = array.GetUtfString(1);
  if (!id || !name) throw std::runtime_error("user array lacks its id or name");
  auto user = std::make_shared<User>(static_cast<int32_t>(*id), *name);
  user->privilege_id_ = static_cast<int16_t>(array.GetInteger(2).value_or(0));
  if (player_room_id >= 0) user->SetPlayerId(player_room_id, static_cast<int>(array.GetInteger(3).value_or(0)));
  if (auto vars = array.GetSFSArray(4)) {
    for (size_t i = 0; i < vars->Size(); ++i)
      if (auto v = vars->GetSFSArray(i)) user->SetVariable(Variable::FromArray(*v));
  }
  return user;
}

std::vector<UserPtr> Room::PlayerList() const {
  std::vector<UserPtr> out;
  for (const auto& u : users_)
    if (u->IsPlayerInRoom(*this)) out.push_back(u);
  return out;
}

std::vector<UserPtr> Room::SpectatorList() const {
  std::vector<UserPtr> out;
  for (const auto& u : users_)
    if (u->IsSpectatorInRoom(*this)) out.push_back(u);
  return out;
}

UserPtr Room::GetUserById(int32_t id) const {
  for (const auto& u : users_)
    if (u->Id() == id) return u;
  return nullptr;
}

UserPtr Room::GetUserByName(std::string_view name) const {
  for (const auto& u : users_)
    if (u->Name() == name) return u;
  return nullptr;
}

void Room::AddUser(UserPtr user) {
  if (!GetUserById(user->Id())) users_.push_back(std::move(user));
}

void Room::RemoveUser(int32_t user_id) {
  std::erase_if(users_, [&](const UserPtr& u) { return u->Id() == user_id; });
}

const Variable* Room::GetVariable(std::string_view name) const { return Find(variables_, name); }
void Room::SetVariable(const Variable& v) { Store(variables_, v); }

ArrayPtr Room::ToArray() const {
  auto a = SFSArray::New();
  a->AddInt(id_);
  a->AddUtfString(name_);
  a->AddUtfString(group_id_);
  a->AddBool(is_game);
  a->AddBool(is_hidden);
  a->AddBool(is_password_protected);
  a->AddShort(static_cast<int16_t>(user_count));
  a->AddShort(static_cast<int16_t>(max_users));
  auto vars = SFSArray::New();
  for (const auto& [n, v] : variables_)
    if (!v.is_private) vars->AddSFSArray(v.ToArray(true));
  a->AddSFSArray(vars);
  if (is_game) {
    a->AddShort(static_cast<int16_t>(spectator_count));
    a->AddShort(static_cast<int16_t>(max_spectators));
  }
  return a;
}

RoomPtr Room::FromArray(const SFSArray& array) {
  auto id = array.GetInteger(0);
  const std::string* name = array.GetUtfString(1);
  const std::string* group = array.GetUtfString(2);
  if (!id || !name || !group) throw std::runtime_error("room array lacks its id, name or group");
  auto room = std::make_shared<Room>(static_cast<int32_t>(*id), *name, *group);
  room->is_game = array.GetBool(3).value_or(false);
  room->is_hidden = array.GetBool(4).value_or(false);
  room->is_password_protected = array.GetBool(5).value_or(false);
  room->user_count = static_cast<int>(array.GetInteger(6).value_or(0));
  room->max_users = static_cast<int>(array.GetInteger(7).value_or(0));
  if (auto vars = array.GetSFSArray(8)) {
    for (size_t i = 0; i < vars->Size(); ++i)
      if (auto v = vars->GetSFSArray(i)) room->SetVariable(Variable::FromArray(*v));
  }
  if (room->is_game) {
    room->spectator_count = static_cast<int>(array.GetInteger(9).value_or(0));
    room->max_spectators = static_cast<int>(array.GetInteger(10).value_or(0));
  }
  return room;
}

}  // namespace quen::sfs
