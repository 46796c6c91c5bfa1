// Moving values across the boundary. Stack<T>::Push puts a T on the Lua stack; Stack<T>::Check
// reads argument `index` as a T or throws ArgError naming the expected type; Stack<T>::Is tells,
// for overload choice, whether the value fits.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/engine/math_types.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/type_info.h"
#include "platform/lua/env.h"
#include "platform/lua/ref.h"

namespace quen::lua {

using engine::LuaCFunction;

using Bytes = std::vector<uint8_t>;

// A wrong argument; turned into a Lua error by the thunk that caught it.
class ArgError : public std::runtime_error {
 public:
  ArgError(lua_State* L, int index, const char* expected);
};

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

template <class T>
T* CheckObject(lua_State* L, int index, bool allow_nil) {
  if (Proxy* p = ToProxy(L, index)) [[likely]] {
    static const engine::TypeInfo& expected = T::StaticType();
    if (p->type == &expected || p->type->IsA(expected)) [[likely]] {
      if (p->ptr->IsDestroyed()) [[unlikely]]
        ThrowDestroyed(L, index, *p->type);
      return static_cast<T*>(p->ptr);
    }
  }
  if (allow_nil && lua_isnoneornil(L, index)) return nullptr;
  ThrowWrongObject(L, index, T::StaticType());
}

// Value types cross as small userdata holding a copy.
void PushValueType(lua_State* L, const engine::TypeInfo& type, const void* value, size_t size);
void* ToValueType(lua_State* L, int index, const engine::TypeInfo& type);

// ---- the traits

template <class T, class Enable = void>
struct Stack;

template <>
struct Stack<bool> {
  static void Push(lua_State* L, bool v) { lua_pushboolean(L, v); }
  static bool Check(lua_State* L, int i) {
    int t = lua_type(L, i);
    if (t == LUA_TBOOLEAN) return lua_toboolean(L, i);
    if (t <= LUA_TNIL) return false;
    throw ArgError(L, i, "boolean");
  }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void Push(lua_State* L, T v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); }
  static T Check(lua_State* L, int i) {
    int ok;
    lua_Integer v = lua_tointegerx(L, i, &ok);
    if (!ok) [[unlikely]]
      throw ArgError(L, i, "integer");
    return static_cast<T>(v);
  }
  static bool Is(lua_State* L, int i) { return lua_isinteger(L, i) || lua_type(L, i) == LUA_TNUMBER; }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
  static T Check(lua_State* L, int i) {
    int ok;
    lua_Number v = lua_tonumberx(L, i, &ok);
    if (!ok) [[unlikely]]
      throw ArgError(L, i, "number");
    return static_cast<T>(v);
  }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_enum_v<T>>> {
  static void Push(lua_State* L, T v) { lua_pushinteger(L, static_cast<lua_Integer>(v)); }
  static T Check(lua_State* L, int i) { return static_cast<T>(Stack<int64_t>::Check(L, i)); }
  static bool Is(lua_State* L, int i) { return lua_isinteger(L, i); }
};

template <>
struct Stack<std::string> {
  static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
  // nil reads as the empty text; numbers are not turned into text.
  static std::string Check(lua_State* L, int i) {
    int t = lua_type(L, i);
    if (t == LUA_TSTRING) {
      size_t n;
      const char* s = lua_tolstring(L, i, &n);
      return std::string(s, n);
    }
    if (t <= LUA_TNIL) return {};
    throw ArgError(L, i, "string");
  }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING || lua_isnil(L, i); }
};

template <>
struct Stack<std::string_view> {
  static void Push(lua_State* L, std::string_view v) { lua_pushlstring(L, v.data(), v.size()); }
};

template <>
struct Stack<const char*> {
  static void Push(lua_State* L, const char* v) {
    if (v)
      lua_pushstring(L, v);
    else
      lua_pushnil(L);
  }
};

template <size_t N>
struct Stack<char[N]> {
  static void Push(lua_State* L, const char* v) { lua_pushstring(L, v); }
};

// Byte arrays are Lua strings holding the raw bytes.
template <>
struct Stack<Bytes> {
  static void Push(lua_State* L, const Bytes& v) {
    lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
  }
  static Bytes Check(lua_State* L, int i) {
    if (lua_type(L, i) == LUA_TSTRING) {
      size_t n;
      const char* s = lua_tolstring(L, i, &n);
      return Bytes(s, s + n);
    }
    if (lua_isnoneornil(L, i)) return {};
    throw ArgError(L, i, "string (bytes)");
  }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
};

template <>
struct Stack<LuaRef> {
  static void Push(lua_State* L, const LuaRef& v) { v.Push(L); }
  static LuaRef Check(lua_State* L, int i) { return LuaRef::FromStack(L, i); }
  static bool Is(lua_State*, int) { return true; }
};

template <class T>
struct Stack<std::optional<T>> {
  static void Push(lua_State* L, const std::optional<T>& v) {
    if (v)
      Stack<T>::Push(L, *v);
    else
      lua_pushnil(L);
  }
  static std::optional<T> Check(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return std::nullopt;
    return Stack<T>::Check(L, i);
  }
  static bool Is(lua_State* L, int i) { return lua_isnoneornil(L, i) || Stack<T>::Is(L, i); }
};

// Native objects: raw pointers and shared pointers to declared types.
template <class T>
struct Stack<T*, std::enable_if_t<std::is_base_of_v<engine::Reflected, T>>> {
  static void Push(lua_State* L, T* v) { PushObject(L, v); }
  static T* Check(lua_State* L, int i) { return CheckObject<T>(L, i, true); }
  static bool Is(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return true;
    Proxy* p = ToProxy(L, i);
    return p && p->type->IsA(T::StaticType());
  }
};

template <class T>
struct Stack<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<engine::Reflected, T>>> {
  static void Push(lua_State* L, const std::shared_ptr<T>& v) { PushObject(L, v.get()); }
  static std::shared_ptr<T> Check(lua_State* L, int i) {
    T* raw = CheckObject<T>(L, i, true);
    if (!raw) return nullptr;
    Proxy* p = ToProxy(L, i);
    if (p->hold) return std::static_pointer_cast<T>(p->hold);
    return std::shared_ptr<T>(std::shared_ptr<T>{}, raw);  // not owned: an unowned view
  }
  static bool Is(lua_State* L, int i) { return Stack<T*>::Is(L, i); }
};

// Value types: all-float structs, crossing by value as small userdata (or read from a table
// {x=, y=, ...}).
const engine::TypeInfo& ValueTypeInfo(const engine::Vector2*);
const engine::TypeInfo& ValueTypeInfo(const engine::Vector3*);
const engine::TypeInfo& ValueTypeInfo(const engine::Color*);
const engine::TypeInfo& ValueTypeInfo(const engine::Quaternion*);
const engine::TypeInfo& ValueTypeInfo(const engine::Rect*);
// Reads the type's float fields, by name, from the table at `index`; absent ones are left alone.
void ReadValueTable(lua_State* L, int index, const engine::TypeInfo& type, float* out);

template <class V>
struct ValueStack {
  static const engine::TypeInfo& Type() { return ValueTypeInfo(static_cast<const V*>(nullptr)); }
  static void Push(lua_State* L, const V& v) { PushValueType(L, Type(), &v, sizeof(V)); }
  static V Check(lua_State* L, int i) {
    if (void* p = ToValueType(L, i, Type())) return *static_cast<V*>(p);
    V v{};
    if (lua_type(L, i) == LUA_TTABLE) {
      ReadValueTable(L, i, Type(), reinterpret_cast<float*>(&v));
      return v;
    }
    if (lua_isnoneornil(L, i)) return v;
    throw ArgError(L, i, Type().Name().c_str());
  }
  static bool Is(lua_State* L, int i) { return ToValueType(L, i, Type()) || lua_type(L, i) == LUA_TTABLE; }
};

template <> struct Stack<engine::Vector2> : ValueStack<engine::Vector2> {};
template <> struct Stack<engine::Vector3> : ValueStack<engine::Vector3> {};
template <> struct Stack<engine::Color> : ValueStack<engine::Color> {};
template <> struct Stack<engine::Quaternion> : ValueStack<engine::Quaternion> {};
template <> struct Stack<engine::Rect> : ValueStack<engine::Rect> {};

// Lists: sequences from 1 both ways.
template <class T>
struct Stack<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
  static void Push(lua_State* L, const std::vector<T>& v) {
    lua_createtable(L, static_cast<int>(v.size()), 0);
    for (size_t k = 0; k < v.size(); ++k) {
      Stack<T>::Push(L, v[k]);
      lua_rawseti(L, -2, static_cast<lua_Integer>(k + 1));
    }
  }
  static std::vector<T> Check(lua_State* L, int i) {
    if (lua_isnoneornil(L, i)) return {};
    if (lua_type(L, i) != LUA_TTABLE) throw ArgError(L, i, "table (sequence)");
    int abs = lua_absindex(L, i);
    std::vector<T> out;
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, abs));
    out.reserve(static_cast<size_t>(n));
    for (lua_Integer k = 1; k <= n; ++k) {
      lua_rawgeti(L, abs, k);
      out.push_back(Stack<T>::Check(L, -1));
      lua_pop(L, 1);
    }
    return out;
  }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE || lua_isnil(L, i); }
};

// Maps with text keys: tables both ways (entries whose key is not a string are skipped).
template <class V>
struct Stack<std::map<std::string, V>> {
  static void Push(lua_State* L, const std::map<std::string, V>& m) {
    lua_createtable(L, 0, static_cast<int>(m.size()));
    for (const auto& [k, v] : m) {
      lua_pushlstring(L, k.data(), k.size());
      Stack<V>::Push(L, v);
      lua_rawset(L, -3);
    }
  }
  static std::map<std::string, V> Check(lua_State* L, int i) {
    std::map<std::string, V> out;
    if (lua_isnoneornil(L, i)) return out;
    if (lua_type(L, i) != LUA_TTABLE) throw ArgError(L, i, "table");
    int abs = lua_absindex(L, i);
    lua_pushnil(L);
    while (lua_next(L, abs)) {
      if (lua_type(L, -2) == LUA_TSTRING) {
        size_t n = 0;
        const char* k = lua_tolstring(L, -2, &n);
        out.emplace(std::string(k, n), Stack<V>::Check(L, -1));
      }
      lua_pop(L, 1);
    }
    return out;
  }
  static bool Is(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE || lua_isnil(L, i); }
};

// ---- helpers

template <class T>
void Push(lua_State* L, const T& v) {
  Stack<std::decay_t<T>>::Push(L, v);
}
inline void Push(lua_State* L, const char* v) { Stack<const char*>::Push(L, v); }
inline void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }

template <class T>
T Read(lua_State* L, int index) {
  return Stack<std::decay_t<T>>::Check(L, index);
}

template <class V>
void LuaRef::Set(const char* key, const V& value) {
  lua_State* L = LuaEnv::Get().L();
  Push(L);
  ::quen::lua::Push(L, value);
  lua_setfield(L, -2, key);
  lua_pop(L, 1);
}

}  // namespace quen::lua
