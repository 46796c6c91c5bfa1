// Moving values across the boundary, on the Lua side. LuaStack is the engine's ScriptStack over a
// lua_State: every declared member's thunk reads and pushes through it. Lua-facing code of our own
// uses the same conversions directly: Push(L, v), Read<T>(L, index), Stack<T>::Is(L, index).
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/core/script_convert.h"
#include "platform/core/type_info.h"
#include "platform/lua/env.h"
#include "platform/lua/ref.h"

namespace quen::lua {

using Bytes = engine::Bytes;

// A wrong argument; turned into a Lua error by the adapter that caught it.
class ArgError : public std::runtime_error {
 public:
  ArgError(lua_State* L, int index, const char* expected);
};
std::string ArgErrorText(lua_State* L, int index, std::string_view expected);
// "bad argument #2 to 'LoadImage' (Action<Engine.Texture2D> is not a callback type ...)".
std::string CallbackRefusedText(lua_State* L, int index, std::string_view callback_type);

// ---- proxies for native objects

inline constexpr uint64_t kProxyMagic = 0x51554e50524f5859ull;  // "QUNPROXY"

struct Proxy {
  uint64_t magic;
  engine::Reflected* ptr;
  const engine::TypeInfo* type;
  std::shared_ptr<engine::Reflected> hold;  // empty for objects not owned by a shared_ptr
};

// Pushes the proxy of an object (the same proxy for the same object while it lives), or nil.
void PushObject(lua_State* L, engine::Reflected* object);
// The proxy at `index`, or null when the value is not one of ours.
inline Proxy* ToProxy(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) != sizeof(Proxy)) return nullptr;
  auto* p = static_cast<Proxy*>(lua_touserdata(L, index));
  return p->magic == kProxyMagic ? p : nullptr;
}
[[noreturn]] void ThrowDestroyed(lua_State* L, int index, const engine::TypeInfo& type);
[[noreturn]] void ThrowWrongObject(lua_State* L, int index, const engine::TypeInfo& expected);

// The live object of `expected` (or a derived type) at `index`.
inline engine::Reflected* CheckReflected(lua_State* L, int index, const engine::TypeInfo& expected, bool allow_nil) {
  if (Proxy* p = ToProxy(L, index)) [[likely]] {
    if (p->type == &expected || p->type->IsA(expected)) [[likely]] {
      if (p->ptr->IsDestroyed()) [[unlikely]]
        ThrowDestroyed(L, index, *p->type);
      return p->ptr;
    }
  }
  if (allow_nil && lua_isnoneornil(L, index)) return nullptr;
  ThrowWrongObject(L, index, expected);
}

template <class T>
T* CheckObject(lua_State* L, int index, bool allow_nil) {
  return static_cast<T*>(CheckReflected(L, index, T::StaticType(), allow_nil));
}

// Value types cross as small userdata holding a copy.
void PushValueType(lua_State* L, const engine::TypeInfo& type, const void* value, size_t size);
void* ToValueType(lua_State* L, int index, const engine::TypeInfo& type);
// Reads the type's float fields, by name, from the table at `index`; absent ones are left alone.
void ReadValueTable(lua_State* L, int index, const engine::TypeInfo& type, float* out);

// Native functions pushed to Lua become C closures owning a copy of the std::function.
void PushNativeFunction(lua_State* L, std::function<int(lua_State*)> body);

// ---- the engine's ScriptStack over a lua_State

class LuaStack final : public engine::ScriptStack {
 public:
  explicit LuaStack(lua_State* L) : L_(L) {}
  lua_State* L() const { return L_; }

  int Top() override { return lua_gettop(L_); }
  int AbsIndex(int index) override { return lua_absindex(L_, index); }
  void Pop(int n) override { lua_pop(L_, n); }
  engine::ScriptKind KindAt(int index) override;

  engine::ScriptKind ReadBoolean(int index, bool& out) override;
  bool ReadInteger(int index, int64_t& out) override {
    int ok;
    out = lua_tointegerx(L_, index, &ok);
    return ok != 0;
  }
  bool ReadNumber(int index, double& out) override {
    int ok;
    out = lua_tonumberx(L_, index, &ok);
    return ok != 0;
  }
  engine::ScriptKind ReadString(int index, std::string_view& out) override;
  engine::Reflected* ReadObject(int index, const engine::TypeInfo& expected, bool allow_nil,
                                std::shared_ptr<engine::Reflected>* hold) override;
  bool ReadValue(int index, const engine::TypeInfo& value_type, float* out) override;
  std::shared_ptr<engine::ScriptFunction> ReadFunction(int index) override;
  bool IsObjectOf(int index, const engine::TypeInfo& expected) override;
  bool IsValueOf(int index, const engine::TypeInfo& value_type) override {
    return ToValueType(L_, index, value_type) != nullptr;
  }

  size_t SequenceLength(int table) override { return lua_rawlen(L_, table); }
  void PushElement(int table, int64_t key) override { lua_rawgeti(L_, table, key); }
  bool Next(int table) override { return lua_next(L_, table) != 0; }

  void PushNil() override { lua_pushnil(L_); }
  void PushBoolean(bool v) override { lua_pushboolean(L_, v); }
  void PushInteger(int64_t v) override { lua_pushinteger(L_, v); }
  void PushNumber(double v) override { lua_pushnumber(L_, v); }
  void PushString(std::string_view v) override { lua_pushlstring(L_, v.data(), v.size()); }
  void PushObject(engine::Reflected* object) override { ::quen::lua::PushObject(L_, object); }
  void PushValue(const engine::TypeInfo& value_type, const float* fields) override {
    PushValueType(L_, value_type, fields, value_type.value_fields.size() * sizeof(float));
  }
  void NewTable(int sequence_size, int field_count) override { lua_createtable(L_, sequence_size, field_count); }
  void SetElement(int table, int64_t key) override { lua_rawseti(L_, table, key); }
  void SetField(int table, std::string_view key) override;
  void PushNativeFunction(std::function<int(engine::ScriptStack&)> body) override;
  void PushFunction(const engine::ScriptFunction& fn) override;

  std::string ArgErrorMessage(int index, std::string_view expected) override { return ArgErrorText(L_, index, expected); }
  std::string CallbackRefusedMessage(int index, std::string_view callback_type) override {
    return CallbackRefusedText(L_, index, callback_type);
  }

 private:
  lua_State* L_;
};

// ---- conversions for our own Lua-facing code

template <class T>
struct Stack {
  static void Push(lua_State* L, const T& v) {
    LuaStack s(L);
    engine::ScriptConvert<T>::Push(s, v);
  }
  static T Check(lua_State* L, int i) {
    LuaStack s(L);
    return engine::ScriptConvert<T>::Read(s, i);
  }
  static bool Is(lua_State* L, int i) {
    LuaStack s(L);
    return engine::ScriptConvert<T>::Fits(s, i);
  }
};

template <class T>
void Push(lua_State* L, const T& v) {
  LuaStack s(L);
  engine::PushScript(s, v);
}
inline void Push(lua_State* L, const char* v) {
  if (v)
    lua_pushstring(L, v);
  else
    lua_pushnil(L);
}
inline void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }

template <class T>
T Read(lua_State* L, int index) {
  LuaStack s(L);
  return engine::ReadScript<T>(s, index);
}

template <class V>
void LuaRef::Set(const char* key, const V& value) {
  lua_State* L = state();
  if (!L) return;
  Push(L);
  ::quen::lua::Push(L, value);
  lua_setfield(L, -2, key);
  lua_pop(L, 1);
}

}  // namespace quen::lua

namespace quen::engine {

// Any Lua value, held by reference: crosses as itself.
template <>
struct ScriptConvert<lua::LuaRef> {
  static lua::LuaRef Read(ScriptStack& s, int i) { return lua::LuaRef::FromStack(static_cast<lua::LuaStack&>(s).L(), i); }
  static void Push(ScriptStack& s, const lua::LuaRef& v) { v.Push(static_cast<lua::LuaStack&>(s).L()); }
  static bool Fits(ScriptStack&, int) { return true; }
  static std::string Name() { return "any"; }
};

}  // namespace quen::engine
