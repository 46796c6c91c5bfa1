#include "tools/devserver/lua_host.h"

#include <stdexcept>

#include <fmt/format.h>
#include <lua.hpp>

#include "platform/base/log.h"
#include "platform/lua/common/text_chunks.h"
#include "platform/sfs/codec.h"
#include "platform/sfs/md5.h"

namespace quen::devserver {

namespace {

using sfs::DataType;
using sfs::Value;

constexpr const char* kTypeKey = "__sfs_type";
constexpr int kMaxDepth = sfs::CodecLimits::kMaxDepth;

// Names, commands and texts may hold NUL bytes: they always cross with their length.
void PushString(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }
std::string ToString(lua_State* L, int index) {
  size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  return s ? std::string(s, n) : std::string();
}
std::string CheckString(lua_State* L, int index) {
  size_t n = 0;
  const char* s = luaL_checklstring(L, index, &n);
  return std::string(s, n);
}

void PushValue(lua_State* L, const Value& v, int depth);

template <class T>
void PushList(lua_State* L, const std::vector<T>& items) {
  lua_createtable(L, static_cast<int>(items.size()), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    if constexpr (std::is_same_v<T, bool>) {
      lua_pushboolean(L, items[i]);
    } else if constexpr (std::is_same_v<T, std::string>) {
      lua_pushlstring(L, items[i].data(), items[i].size());
    } else if constexpr (std::is_floating_point_v<T>) {
      lua_pushnumber(L, items[i]);
    } else {
      lua_pushinteger(L, items[i]);
    }
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
}

void PushObject(lua_State* L, const sfs::SFSObject& o, int depth) {
  luaL_checkstack(L, 4, "object too deep");
  lua_createtable(L, 0, static_cast<int>(o.Size()));
  for (const auto& [key, value] : o.Entries()) {
    if (value.type == DataType::Null) continue;  // a Lua table cannot hold nil
    lua_pushlstring(L, key.data(), key.size());
    PushValue(L, value, depth + 1);
    lua_rawset(L, -3);
  }
}

void PushValue(lua_State* L, const Value& v, int depth) {
  if (depth > kMaxDepth) throw std::runtime_error("object nesting too deep for Lua");
  switch (v.type) {
    case DataType::Null: lua_pushnil(L); return;
    case DataType::Bool: lua_pushboolean(L, std::get<bool>(v.data)); return;
    case DataType::Byte:
    case DataType::Short:
    case DataType::Int:
    case DataType::Long: lua_pushinteger(L, *v.AsInteger()); return;
    case DataType::Float:
    case DataType::Double: lua_pushnumber(L, *v.AsNumber()); return;
    case DataType::UtfString:
    case DataType::Text: {
      const auto& s = *v.AsString();
      lua_pushlstring(L, s.data(), s.size());
      return;
    }
    case DataType::ByteArray: {
      const auto& b = std::get<sfs::Bytes>(v.data);
      lua_pushlstring(L, reinterpret_cast<const char*>(b.data()), b.size());
      return;
    }
    case DataType::BoolArray: PushList(L, std::get<std::vector<bool>>(v.data)); return;
    case DataType::ShortArray: PushList(L, std::get<std::vector<int16_t>>(v.data)); return;
    case DataType::IntArray: PushList(L, std::get<std::vector<int32_t>>(v.data)); return;
    case DataType::LongArray: PushList(L, std::get<std::vector<int64_t>>(v.data)); return;
    case DataType::FloatArray: PushList(L, std::get<std::vector<float>>(v.data)); return;
    case DataType::DoubleArray: PushList(L, std::get<std::vector<double>>(v.data)); return;
    case DataType::UtfStringArray: PushList(L, std::get<std::vector<std::string>>(v.data)); return;
    case DataType::SFSObject: PushObject(L, *std::get<sfs::ObjectPtr>(v.data), depth); return;
    case DataType::SFSArray: {
      const auto& items = std::get<sfs::ArrayPtr>(v.data)->Items();
      luaL_checkstack(L, 4, "array too deep");
      lua_createtable(L, static_cast<int>(items.size()), 0);
      for (size_t i = 0; i < items.size(); ++i) {
        PushValue(L, items[i], depth + 1);
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
      }
      return;
    }
  }
}

Value ToValue(lua_State* L, int index, int depth, const std::string& where);

// A table is an array when its keys are exactly 1..n with n > 0.
bool IsSequence(lua_State* L, int index) {
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, index));
  if (n == 0) return false;
  lua_Integer count = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    lua_pop(L, 1);
    ++count;
  }
  return count == n;
}

sfs::ObjectPtr TableToObject(lua_State* L, int index, int depth, const std::string& where) {
  auto object = sfs::SFSObject::New();
  lua_pushnil(L);
  while (lua_next(L, index)) {
    if (lua_type(L, -2) != LUA_TSTRING) throw std::runtime_error(fmt::format("{}: object keys must be strings", where));
    std::string key = ToString(L, -2);
    object->Put(key, ToValue(L, lua_gettop(L), depth + 1, where + "." + key));
    lua_pop(L, 1);
  }
  return object;
}

Value TypedScalar(lua_State* L, int index, DataType type, const std::string& where) {
  lua_getfield(L, index, "value");
  int top = lua_gettop(L);
  Value out;
  switch (type) {
    case DataType::ByteArray: {
      size_t n = 0;
      const char* s = luaL_tolstring(L, top, &n);
      out = Value::ByteArray(sfs::Bytes(s, s + n));
      lua_pop(L, 1);
      break;
    }
    case DataType::Text: {
      size_t n = 0;
      const char* s = luaL_tolstring(L, top, &n);
      out = Value::Text(std::string(s, n));
      lua_pop(L, 1);
      break;
    }
    case DataType::Long: out = Value::Long(lua_tointeger(L, top)); break;
    case DataType::Byte: out = Value::Byte(static_cast<int8_t>(lua_tointeger(L, top))); break;
    case DataType::Short: out = Value::Short(static_cast<int16_t>(lua_tointeger(L, top))); break;
    case DataType::Int: out = Value::Int(static_cast<int32_t>(lua_tointeger(L, top))); break;
    case DataType::Float: out = Value::Float(static_cast<float>(lua_tonumber(L, top))); break;
    case DataType::Null: out = Value::Null(); break;
    default: throw std::runtime_error(fmt::format("{}: unsupported typed value {}", where, static_cast<int>(type)));
  }
  lua_pop(L, 1);
  return out;
}

Value ToValue(lua_State* L, int index, int depth, const std::string& where) {
  if (depth > kMaxDepth) throw std::runtime_error(fmt::format("{}: nested deeper than {}", where, kMaxDepth));
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN: return Value::Bool(lua_toboolean(L, index));
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) {
        lua_Integer n = lua_tointeger(L, index);
        if (n >= INT32_MIN && n <= INT32_MAX) return Value::Int(static_cast<int32_t>(n));
        return Value::Long(n);
      }
      return Value::Double(lua_tonumber(L, index));
    case LUA_TSTRING: {
      size_t n = 0;
      const char* s = lua_tolstring(L, index, &n);
      std::string text(s, n);
      if (!sfs::IsValidUtf8(text)) return Value::ByteArray(sfs::Bytes(s, s + n));
      return n > sfs::CodecLimits::kMaxUtfStringBytes ? Value::Text(std::move(text)) : Value::UtfString(std::move(text));
    }
    case LUA_TTABLE: {
      luaL_checkstack(L, 6, "table too deep");
      lua_getfield(L, index, kTypeKey);
      if (lua_isinteger(L, -1)) {
        auto type = static_cast<DataType>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return TypedScalar(L, index, type, where);
      }
      lua_pop(L, 1);
      if (IsSequence(L, index)) {
        auto array = sfs::SFSArray::New();
        lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, index));
        for (lua_Integer i = 1; i <= n; ++i) {
          lua_rawgeti(L, index, i);
          array->Add(ToValue(L, lua_gettop(L), depth + 1, fmt::format("{}[{}]", where, i)));
          lua_pop(L, 1);
        }
        return Value::Array(array);
      }
      return Value::Object(TableToObject(L, index, depth, where));
    }
    case LUA_TNIL: return Value::Null();
    default: throw std::runtime_error(fmt::format("{}: a {} cannot be sent", where, luaL_typename(L, index)));
  }
}

LuaHost* Host(lua_State* L) {
  return *static_cast<LuaHost**>(lua_getextraspace(L));
}

ExtensionApi& Api(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, "quen.devserver.api");
  auto* api = static_cast<ExtensionApi*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return *api;
}

// A user or room argument: its table (with "id") or the id itself.
int IdArg(lua_State* L, int index, const char* what) {
  if (lua_istable(L, index)) {
    lua_getfield(L, index, "id");
    int id = static_cast<int>(luaL_checkinteger(L, -1));
    lua_pop(L, 1);
    return id;
  }
  if (lua_isinteger(L, index)) return static_cast<int>(lua_tointeger(L, index));
  throw std::runtime_error(fmt::format("{} expected (a table with \"id\" or an id)", what));
}

sfs::ObjectPtr ObjectArg(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return sfs::SFSObject::New();
  luaL_checktype(L, index, LUA_TTABLE);
  return TableToObject(L, lua_absindex(L, index), 1, "params");
}

std::vector<sfs::Variable> VariablesArg(lua_State* L, int index) {
  luaL_checktype(L, index, LUA_TTABLE);
  std::vector<sfs::Variable> vars;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    if (lua_type(L, -2) != LUA_TSTRING) throw std::runtime_error("variable names must be strings");
    std::string name = ToString(L, -2);
    vars.emplace_back(name, ToValue(L, lua_gettop(L), 1, name));
    lua_pop(L, 1);
  }
  return vars;
}

int Check(lua_State* L, const std::string& error) {
  if (error.empty()) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushboolean(L, 0);
  PushString(L, error);
  return 2;
}

int LuaSend(lua_State* L) {
  int user = IdArg(L, 1, "user");
  std::string cmd = CheckString(L, 2);
  auto params = ObjectArg(L, 3);
  int room = lua_isnoneornil(L, 4) ? -1 : IdArg(L, 4, "room");
  Api(L).SendExtension(user, cmd, params, room);
  return 0;
}

int LuaBroadcast(lua_State* L) {
  int room = IdArg(L, 1, "room");
  std::string cmd = CheckString(L, 2);
  return Check(L, Api(L).BroadcastExtension(room, cmd, ObjectArg(L, 3)));
}

int LuaSetUserVariables(lua_State* L) {
  int user = IdArg(L, 1, "user");
  return Check(L, Api(L).SetUserVariables(user, VariablesArg(L, 2)));
}

int LuaSetRoomVariables(lua_State* L) {
  int room = IdArg(L, 1, "room");
  return Check(L, Api(L).SetRoomVariables(room, VariablesArg(L, 2)));
}

int LuaJoinRoom(lua_State* L) {
  int user = IdArg(L, 1, "user");
  std::string room = CheckString(L, 2);
  return Check(L, Api(L).JoinRoom(user, room, lua_toboolean(L, 3)));
}

int LuaRoomUsers(lua_State* L) {
  auto users = Api(L).RoomUsers(IdArg(L, 1, "room"));
  lua_createtable(L, static_cast<int>(users.size()), 0);
  for (size_t i = 0; i < users.size(); ++i) {
    lua_createtable(L, 0, 3);
    lua_pushinteger(L, users[i].id);
    lua_setfield(L, -2, "id");
    PushString(L, users[i].name);
    lua_setfield(L, -2, "name");
    lua_pushinteger(L, users[i].player_id);
    lua_setfield(L, -2, "playerId");
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  return 1;
}

// server.checkPassword(user, plain): the login carried md5(session token .. plain).
int LuaCheckPassword(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_getfield(L, 1, "password");
  std::string hash = lua_type(L, -1) == LUA_TSTRING ? ToString(L, -1) : "";
  lua_pop(L, 1);
  std::string plain = CheckString(L, 2);
  std::string token = Api(L).SessionToken(IdArg(L, 1, "user"));
  lua_pushboolean(L, !hash.empty() && hash == sfs::Md5Hex(token + plain));
  return 1;
}

int LuaLog(lua_State* L) {
  size_t n = 0;
  const char* text = luaL_tolstring(L, 1, &n);
  quen::log::Infof("[devserver lua] {}", std::string_view(text, n));
  return 0;
}

int MakeTyped(lua_State* L, DataType type) {
  lua_createtable(L, 0, 2);
  lua_pushinteger(L, static_cast<int>(type));
  lua_setfield(L, -2, kTypeKey);
  lua_pushvalue(L, 1);
  lua_setfield(L, -2, "value");
  return 1;
}

int LuaBytes(lua_State* L) { luaL_checkstring(L, 1); return MakeTyped(L, DataType::ByteArray); }
int LuaText(lua_State* L) { luaL_checkstring(L, 1); return MakeTyped(L, DataType::Text); }
int LuaLong(lua_State* L) { luaL_checkinteger(L, 1); return MakeTyped(L, DataType::Long); }
int LuaShort(lua_State* L) { luaL_checkinteger(L, 1); return MakeTyped(L, DataType::Short); }
int LuaByte(lua_State* L) { luaL_checkinteger(L, 1); return MakeTyped(L, DataType::Byte); }
int LuaFloat(lua_State* L) { luaL_checknumber(L, 1); return MakeTyped(L, DataType::Float); }

void PushUser(lua_State* L, const UserView& user) {
  lua_createtable(L, 0, 3);
  lua_pushinteger(L, user.id);
  lua_setfield(L, -2, "id");
  PushString(L, user.name);
  lua_setfield(L, -2, "name");
  lua_pushinteger(L, user.player_id);
  lua_setfield(L, -2, "playerId");
}

void PushRoom(lua_State* L, const RoomView* room) {
  if (!room) {
    lua_pushnil(L);
    return;
  }
  lua_createtable(L, 0, 3);
  lua_pushinteger(L, room->id);
  lua_setfield(L, -2, "id");
  PushString(L, room->name);
  lua_setfield(L, -2, "name");
  PushString(L, room->group);
  lua_setfield(L, -2, "groupId");
}

// Lua raises errors with longjmp, which would skip C++ destructors: bodies throw instead, and
// the error is raised here once their frames are gone.
template <int (*F)(lua_State*)>
int Safe(lua_State* L) {
  try {
    return F(L);
  } catch (const std::exception& e) {
    lua_pushstring(L, e.what());
  }
  return lua_error(L);
}

int Traceback(lua_State* L) {
  luaL_traceback(L, L, lua_tostring(L, 1), 1);
  return 1;
}

}  // namespace

void PushSFSObject(lua_State* L, const sfs::SFSObject& object) { PushObject(L, object, 1); }

sfs::ObjectPtr ToSFSObject(lua_State* L, int index) { return TableToObject(L, lua_absindex(L, index), 1, "object"); }

LuaHost::LuaHost(ExtensionApi& api) : L_(luaL_newstate()), api_(api) {
  if (!L_) throw std::runtime_error("cannot create a Lua state");
  luaL_openlibs(L_);
  lua::RefuseBinaryChunks(L_);
  *static_cast<LuaHost**>(lua_getextraspace(L_)) = this;
  lua_pushlightuserdata(L_, &api_);
  lua_setfield(L_, LUA_REGISTRYINDEX, "quen.devserver.api");
  static const luaL_Reg kServer[] = {
      {"send", Safe<LuaSend>}, {"broadcast", Safe<LuaBroadcast>}, {"setUserVariables", Safe<LuaSetUserVariables>},
      {"setRoomVariables", Safe<LuaSetRoomVariables>}, {"joinRoom", Safe<LuaJoinRoom>}, {"roomUsers", Safe<LuaRoomUsers>},
      {"checkPassword", Safe<LuaCheckPassword>}, {"log", LuaLog}, {"bytes", LuaBytes}, {"text", LuaText},
      {"long", LuaLong}, {"short", LuaShort}, {"byte", LuaByte}, {"float", LuaFloat}, {nullptr, nullptr}};
  luaL_newlib(L_, kServer);
  lua_setglobal(L_, "server");
  (void)Host;
}

LuaHost::~LuaHost() { lua_close(L_); }

int LuaHost::LoadModule(const std::filesystem::path& file) {
  lua_pushcfunction(L_, Traceback);
  int base = lua_gettop(L_);
  if (luaL_loadfilex(L_, file.string().c_str(), "t") != LUA_OK || lua_pcall(L_, 0, 1, base) != LUA_OK) {
    std::string error = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "unknown error";
    lua_settop(L_, base - 1);
    throw std::runtime_error(fmt::format("extension {}: {}", file.string(), error));
  }
  if (!lua_istable(L_, -1)) {
    lua_settop(L_, base - 1);
    throw std::runtime_error(fmt::format("extension {}: must return a table of handlers", file.string()));
  }
  int ref = luaL_ref(L_, LUA_REGISTRYINDEX);
  lua_settop(L_, base - 1);
  return ref;
}

bool LuaHost::PushHandler(int module, const char* name) {
  lua_rawgeti(L_, LUA_REGISTRYINDEX, module);
  lua_getfield(L_, -1, name);
  lua_remove(L_, -2);
  if (lua_isfunction(L_, -1)) return true;
  lua_pop(L_, 1);
  return false;
}

bool LuaHost::Call(int nargs, int nresults, const std::string& what) {
  int fn = lua_gettop(L_) - nargs;
  lua_pushcfunction(L_, Traceback);
  lua_insert(L_, fn);
  int rc = lua_pcall(L_, nargs, nresults, fn);
  lua_remove(L_, fn);
  if (rc != LUA_OK) {
    quen::log::Errorf("[devserver] {} failed: {}", what, lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "error object is not a string");
    lua_pop(L_, 1);
    return false;
  }
  return true;
}

LuaHost::LoginResult LuaHost::CallLogin(int module, const UserView& user, const std::string& password_hash, const sfs::ObjectPtr& params) {
  LoginResult result;
  int top = lua_gettop(L_);
  if (!PushHandler(module, "onLogin")) return result;
  PushUser(L_, user);
  PushString(L_, password_hash);
  lua_setfield(L_, -2, "password");
  PushSFSObject(L_, params ? *params : sfs::SFSObject{});
  if (!Call(2, 2, "onLogin")) {
    result.accepted = false;
    result.error = "login handler failed";
    lua_settop(L_, top);
    return result;
  }
  result.accepted = lua_isnil(L_, -2) || lua_toboolean(L_, -2);
  if (!result.accepted) {
    result.error = lua_type(L_, -1) == LUA_TSTRING ? ToString(L_, -1) : "login refused";
  } else if (lua_istable(L_, -1)) {
    try {
      result.out = ToSFSObject(L_, -1);
    } catch (const std::exception& e) {
      quen::log::Errorf("[devserver] onLogin returned data that cannot be sent: {}", e.what());
    }
  }
  lua_settop(L_, top);
  return result;
}

bool LuaHost::CallRequest(int module, const UserView& user, const std::string& cmd, const sfs::ObjectPtr& params, const RoomView* room) {
  int top = lua_gettop(L_);
  if (!PushHandler(module, "onRequest")) return false;
  PushUser(L_, user);
  PushString(L_, cmd);
  PushSFSObject(L_, params ? *params : sfs::SFSObject{});
  PushRoom(L_, room);
  bool ok = Call(4, 0, fmt::format("onRequest \"{}\" from {}", cmd, user.name));
  lua_settop(L_, top);
  return ok;
}

void LuaHost::CallHook(int module, const char* name, const UserView& user, const RoomView* room) {
  int top = lua_gettop(L_);
  if (!PushHandler(module, name)) return;
  PushUser(L_, user);
  PushRoom(L_, room);
  Call(2, 0, name);
  lua_settop(L_, top);
}

}  // namespace quen::devserver
