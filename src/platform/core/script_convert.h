// How native values cross a ScriptStack. ScriptConvert<T> gives, for each supported T:
//   Read(stack, index)  the argument at `index` as a T, or an argument error naming the type
//   Push(stack, value)  the value as a script value
//   Fits(stack, index)  whether the value there would read as a T (for overload choice)
//   Name()              the type as the script reference names it ("integer", "Engine.GameObject")
// A type that crosses in a form of its own specialises ScriptConvert beside its declaration.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/math_types.h"
#include "platform/core/quaternion.h"
#include "platform/core/script_callback.h"
#include "platform/core/script_stack.h"
#include "platform/core/type_info.h"

namespace quen::engine {

template <class T, class Enable = void>
struct ScriptConvert;

template <class T, class = void>
struct IsScriptConvertible : std::false_type {};
template <class T>
struct IsScriptConvertible<T, std::void_t<decltype(ScriptConvert<T>::Name())>> : std::true_type {};

template <>
struct ScriptConvert<bool> {
  static bool Read(ScriptStack& s, int i) {
    bool v = false;
    ScriptKind k = s.ReadBoolean(i, v);
    if (k == ScriptKind::Boolean) return v;
    if (k == ScriptKind::Nil || k == ScriptKind::None) return false;
    s.ThrowArgError(i, "boolean");
  }
  static void Push(ScriptStack& s, bool v) { s.PushBoolean(v); }
  static bool Fits(ScriptStack& s, int i) { return s.KindAt(i) == ScriptKind::Boolean; }
  static std::string Name() { return "boolean"; }
};

template <class T>
struct ScriptConvert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T Read(ScriptStack& s, int i) {
    int64_t v;
    if (!s.ReadInteger(i, v)) [[unlikely]]
      s.ThrowArgError(i, "integer");
    return static_cast<T>(v);
  }
  static void Push(ScriptStack& s, T v) { s.PushInteger(static_cast<int64_t>(v)); }
  static bool Fits(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    return k == ScriptKind::Integer || k == ScriptKind::Float;
  }
  static std::string Name() { return "integer"; }
};

template <class T>
struct ScriptConvert<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static T Read(ScriptStack& s, int i) {
    double v;
    if (!s.ReadNumber(i, v)) [[unlikely]]
      s.ThrowArgError(i, "number");
    return static_cast<T>(v);
  }
  static void Push(ScriptStack& s, T v) { s.PushNumber(static_cast<double>(v)); }
  static bool Fits(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    return k == ScriptKind::Integer || k == ScriptKind::Float;
  }
  static std::string Name() { return "number"; }
};

// Enums cross as their numbers; a declared enum is named by its declaration.
template <class T>
struct ScriptConvert<T, std::enable_if_t<std::is_enum_v<T>>> {
  static T Read(ScriptStack& s, int i) { return static_cast<T>(ScriptConvert<int64_t>::Read(s, i)); }
  static void Push(ScriptStack& s, T v) { s.PushInteger(static_cast<int64_t>(v)); }
  static bool Fits(ScriptStack& s, int i) { return s.KindAt(i) == ScriptKind::Integer; }
  static std::string Name() {
    const TypeInfo* t = TypeRegistry::Global().Find(typeid(T));
    return t ? t->FullName() : "integer";
  }
};

template <>
struct ScriptConvert<std::string> {
  // nil reads as the empty text; numbers are not turned into text.
  static std::string Read(ScriptStack& s, int i) {
    std::string_view v;
    ScriptKind k = s.ReadString(i, v);
    if (k == ScriptKind::String) return std::string(v);
    if (k == ScriptKind::Nil || k == ScriptKind::None) return {};
    s.ThrowArgError(i, "string");
  }
  static void Push(ScriptStack& s, const std::string& v) { s.PushString(v); }
  static bool Fits(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    return k == ScriptKind::String || k == ScriptKind::Nil;
  }
  static std::string Name() { return "string"; }
};

template <>
struct ScriptConvert<std::string_view> {
  static void Push(ScriptStack& s, std::string_view v) { s.PushString(v); }
  static std::string Name() { return "string"; }
};

template <>
struct ScriptConvert<const char*> {
  static void Push(ScriptStack& s, const char* v) {
    if (v)
      s.PushString(v);
    else
      s.PushNil();
  }
  static std::string Name() { return "string"; }
};

template <size_t N>
struct ScriptConvert<char[N]> {
  static void Push(ScriptStack& s, const char* v) { s.PushString(v); }
  static std::string Name() { return "string"; }
};

// Byte arrays are strings holding the raw bytes.
template <>
struct ScriptConvert<Bytes> {
  static Bytes Read(ScriptStack& s, int i) {
    std::string_view v;
    ScriptKind k = s.ReadString(i, v);
    if (k == ScriptKind::String) return Bytes(v.begin(), v.end());
    if (k == ScriptKind::Nil || k == ScriptKind::None) return {};
    s.ThrowArgError(i, "string (bytes)");
  }
  static void Push(ScriptStack& s, const Bytes& v) {
    s.PushString(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
  }
  static bool Fits(ScriptStack& s, int i) { return s.KindAt(i) == ScriptKind::String; }
  static std::string Name() { return "string"; }
};

template <class T>
struct ScriptConvert<std::optional<T>> {
  static std::optional<T> Read(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    if (k == ScriptKind::Nil || k == ScriptKind::None) return std::nullopt;
    return ScriptConvert<T>::Read(s, i);
  }
  static void Push(ScriptStack& s, const std::optional<T>& v) {
    if (v)
      ScriptConvert<T>::Push(s, *v);
    else
      s.PushNil();
  }
  static bool Fits(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    return k == ScriptKind::Nil || k == ScriptKind::None || ScriptConvert<T>::Fits(s, i);
  }
  static std::string Name() { return ScriptConvert<T>::Name() + "?"; }
};

// Native objects: raw and shared pointers to declared types.
template <class T>
struct ScriptConvert<T*, std::enable_if_t<std::is_base_of_v<Reflected, T>>> {
  static T* Read(ScriptStack& s, int i) { return static_cast<T*>(s.ReadObject(i, T::StaticType(), true, nullptr)); }
  static void Push(ScriptStack& s, T* v) { s.PushObject(v); }
  static bool Fits(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    if (k == ScriptKind::Nil || k == ScriptKind::None) return true;
    return k == ScriptKind::Object && s.IsObjectOf(i, T::StaticType());
  }
  static std::string Name() { return T::StaticType().FullName(); }
};

template <class T>
struct ScriptConvert<std::shared_ptr<T>, std::enable_if_t<std::is_base_of_v<Reflected, T>>> {
  static std::shared_ptr<T> Read(ScriptStack& s, int i) {
    std::shared_ptr<Reflected> hold;
    auto* raw = static_cast<T*>(s.ReadObject(i, T::StaticType(), true, &hold));
    if (!raw) return nullptr;
    if (hold) return std::static_pointer_cast<T>(hold);
    return std::shared_ptr<T>(std::shared_ptr<T>{}, raw);  // not owned: an unowned view
  }
  static void Push(ScriptStack& s, const std::shared_ptr<T>& v) { s.PushObject(v.get()); }
  static bool Fits(ScriptStack& s, int i) { return ScriptConvert<T*>::Fits(s, i); }
  static std::string Name() { return T::StaticType().FullName(); }
};

// Value types cross by value; each has a declaration listing its float fields.
const TypeInfo& ValueTypeInfo(const Vector2*);
const TypeInfo& ValueTypeInfo(const Vector3*);
const TypeInfo& ValueTypeInfo(const Vector4*);
const TypeInfo& ValueTypeInfo(const Color*);
const TypeInfo& ValueTypeInfo(const Quaternion*);
const TypeInfo& ValueTypeInfo(const Rect*);
template <class V>
const TypeInfo& ValueTypeOf() {
  return ValueTypeInfo(static_cast<const V*>(nullptr));
}

template <class V>
struct ValueConvert {
  static V Read(ScriptStack& s, int i) {
    V v{};
    if (!s.ReadValue(i, ValueTypeOf<V>(), reinterpret_cast<float*>(&v))) s.ThrowArgError(i, ValueTypeOf<V>().Name());
    return v;
  }
  static void Push(ScriptStack& s, const V& v) { s.PushValue(ValueTypeOf<V>(), reinterpret_cast<const float*>(&v)); }
  static bool Fits(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    return k == ScriptKind::Table || (k == ScriptKind::Value && s.IsValueOf(i, ValueTypeOf<V>()));
  }
  static std::string Name() { return ValueTypeOf<V>().FullName(); }
};
template <> struct ScriptConvert<Vector2> : ValueConvert<Vector2> {};
template <> struct ScriptConvert<Vector3> : ValueConvert<Vector3> {};
template <> struct ScriptConvert<Vector4> : ValueConvert<Vector4> {};
template <> struct ScriptConvert<Color> : ValueConvert<Color> {};
template <> struct ScriptConvert<Quaternion> : ValueConvert<Quaternion> {};
template <> struct ScriptConvert<Rect> : ValueConvert<Rect> {};

// Lists: sequences from 1 both ways.
template <class T>
struct ScriptConvert<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
  static std::vector<T> Read(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    if (k == ScriptKind::Nil || k == ScriptKind::None) return {};
    if (k != ScriptKind::Table) s.ThrowArgError(i, "table (sequence)");
    int table = s.AbsIndex(i);
    size_t n = s.SequenceLength(table);
    std::vector<T> out;
    out.reserve(n);
    for (size_t k1 = 1; k1 <= n; ++k1) {
      s.PushElement(table, static_cast<int64_t>(k1));
      out.push_back(ScriptConvert<T>::Read(s, -1));
      s.Pop(1);
    }
    return out;
  }
  static void Push(ScriptStack& s, const std::vector<T>& v) {
    s.NewTable(static_cast<int>(v.size()), 0);
    int table = s.Top();
    for (size_t k = 0; k < v.size(); ++k) {
      ScriptConvert<T>::Push(s, v[k]);
      s.SetElement(table, static_cast<int64_t>(k + 1));
    }
  }
  static bool Fits(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    return k == ScriptKind::Table || k == ScriptKind::Nil;
  }
  static std::string Name() { return ScriptConvert<T>::Name() + "[]"; }
};

// Maps with text keys: tables both ways (entries whose key is not a string are skipped).
template <class V>
struct ScriptConvert<std::map<std::string, V>> {
  static std::map<std::string, V> Read(ScriptStack& s, int i) {
    std::map<std::string, V> out;
    ScriptKind k = s.KindAt(i);
    if (k == ScriptKind::Nil || k == ScriptKind::None) return out;
    if (k != ScriptKind::Table) s.ThrowArgError(i, "table");
    int table = s.AbsIndex(i);
    s.PushNil();
    while (s.Next(table)) {
      std::string_view key;
      if (s.ReadString(-2, key) == ScriptKind::String) out.emplace(std::string(key), ScriptConvert<V>::Read(s, -1));
      s.Pop(1);
    }
    return out;
  }
  static void Push(ScriptStack& s, const std::map<std::string, V>& m) {
    s.NewTable(0, static_cast<int>(m.size()));
    int table = s.Top();
    for (const auto& [k, v] : m) {
      ScriptConvert<V>::Push(s, v);
      s.SetField(table, k);
    }
  }
  static bool Fits(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    return k == ScriptKind::Table || k == ScriptKind::Nil;
  }
  static std::string Name() { return "table<string, " + ScriptConvert<V>::Name() + ">"; }
};

template <class T>
T ReadScript(ScriptStack& s, int index) {
  return ScriptConvert<std::decay_t<T>>::Read(s, index);
}
template <class T>
void PushScript(ScriptStack& s, const T& v) {
  ScriptConvert<std::decay_t<T>>::Push(s, v);
}
inline void PushScript(ScriptStack& s, const char* v) { ScriptConvert<const char*>::Push(s, v); }
inline void PushScript(ScriptStack& s, std::nullptr_t) { s.PushNil(); }

// A script function held as it is: the native side pushes whatever arguments it means to pass
// (a callback that is called with one argument or with two).
template <>
struct ScriptConvert<std::shared_ptr<ScriptFunction>> {
  static std::shared_ptr<ScriptFunction> Read(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    if (k == ScriptKind::Nil || k == ScriptKind::None) return nullptr;
    if (k != ScriptKind::Function) s.ThrowArgError(i, "function");
    return s.ReadFunction(i);
  }
  static void Push(ScriptStack& s, const std::shared_ptr<ScriptFunction>& f) {
    if (f)
      s.PushFunction(*f);
    else
      s.PushNil();
  }
  static bool Fits(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    return k == ScriptKind::Nil || k == ScriptKind::None || k == ScriptKind::Function;
  }
  static std::string Name() { return "function"; }
};

// ---- callback types (script_callback.h)

// An argument of a callback type as the callback list names it.
template <class T, class = void>
struct CallbackArgName {
  static std::string Get() { return ScriptConvert<T>::Name(); }
};
template <>
struct CallbackArgName<bool> {
  static std::string Get() { return "bool"; }
};
template <>
struct CallbackArgName<std::string> {
  static std::string Get() { return "string"; }
};
template <class T>
struct CallbackArgName<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string Get() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
      case 1: return s ? "sbyte" : "byte";
      case 2: return s ? "short" : "ushort";
      case 4: return s ? "int" : "uint";
      default: return s ? "long" : "ulong";
    }
  }
};
template <>
struct CallbackArgName<float> {
  static std::string Get() { return "float"; }
};
template <>
struct CallbackArgName<double> {
  static std::string Get() { return "double"; }
};
template <class T>
struct CallbackArgName<std::vector<T>, std::enable_if_t<!std::is_same_v<T, uint8_t>>> {
  static std::string Get() { return CallbackArgName<T>::Get() + "[]"; }
};

// "Action", "Action<a, b>" or "Func<a, b, result>".
template <class R, class... A>
std::string CallbackSignatureName() {
  std::vector<std::string> parts{CallbackArgName<std::decay_t<A>>::Get()...};
  if constexpr (!std::is_void_v<R>) parts.push_back(CallbackArgName<std::decay_t<R>>::Get());
  std::string out = std::is_void_v<R> ? "Action" : "Func";
  if (parts.empty()) return out;
  out += "<";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out + ">";
}

// Whether T is a callback type (its ScriptConvert names it for the callback list).
template <class T, class = void>
struct IsScriptCallback : std::false_type {};
template <class T>
struct IsScriptCallback<T, std::void_t<decltype(ScriptConvert<T>::CallbackName())>> : std::true_type {};

// Script functions as std::function: the function is held while the std::function lives; a
// script error inside it is thrown to the caller as ScriptError. A function offered for a type
// outside the run's callback list is refused (script_callback.h).
template <class R, class... A>
struct ScriptConvert<std::function<R(A...)>> {
  static std::string CallbackName() { return CallbackSignatureName<R, A...>(); }
  static std::function<R(A...)> Read(ScriptStack& s, int i) { return ReadAs(s, i, CallbackName); }
  static std::function<R(A...)> ReadAs(ScriptStack& s, int i, std::string (*callback_name)()) {
    ScriptKind k = s.KindAt(i);
    if (k == ScriptKind::Nil || k == ScriptKind::None) return {};
    if (k != ScriptKind::Function) s.ThrowArgError(i, "function");
    if (ScriptCallbacksRestricted()) {
      const std::string name = callback_name();
      if (!ScriptCallbackAllowed(name)) throw std::runtime_error(s.CallbackRefusedMessage(i, name));
    }
    std::shared_ptr<ScriptFunction> fn = s.ReadFunction(i);
    return [fn](A... args) -> R {
      auto push = [&](ScriptStack& st) {
        (PushScript(st, args), ...);
        return static_cast<int>(sizeof...(A));
      };
      if constexpr (std::is_void_v<R>) {
        fn->Call(push, [](ScriptStack&, int, int) {});
      } else {
        R result{};
        fn->Call(push, [&](ScriptStack& st, int first, int count) {
          if (count > 0) result = ScriptConvert<R>::Read(st, first);
        });
        return result;
      }
    };
  }
  static void Push(ScriptStack& s, const std::function<R(A...)>& f) {
    if (!f) {
      s.PushNil();
      return;
    }
    s.PushNativeFunction([f](ScriptStack& st) -> int {
      return [&]<size_t... I>(std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
          f(ReadScript<A>(st, static_cast<int>(I) + 1)...);
          return 0;
        } else {
          PushScript(st, f(ReadScript<A>(st, static_cast<int>(I) + 1)...));
          return 1;
        }
      }(std::index_sequence_for<A...>{});
    });
  }
  static bool Fits(ScriptStack& s, int i) {
    ScriptKind k = s.KindAt(i);
    return k == ScriptKind::Nil || k == ScriptKind::None || k == ScriptKind::Function;
  }
  static std::string Name() {
    std::vector<std::string> params{ScriptConvert<std::decay_t<A>>::Name()...};
    std::string out = "fun(";
    for (size_t i = 0; i < params.size(); ++i) out += (i ? ", a" : "a") + std::to_string(i + 1) + ": " + params[i];
    out += ")";
    if constexpr (!std::is_void_v<R>) out += ": " + ScriptConvert<R>::Name();
    return out;
  }
};

// A delegate type of its own crosses as its signature does, under its own name.
template <FixedName N, class R, class... A>
struct ScriptConvert<NamedCallback<N, R(A...)>> {
  using Plain = ScriptConvert<std::function<R(A...)>>;
  static std::string CallbackName() { return NamedCallback<N, R(A...)>::TypeName(); }
  static NamedCallback<N, R(A...)> Read(ScriptStack& s, int i) { return Plain::ReadAs(s, i, &CallbackName); }
  static void Push(ScriptStack& s, const NamedCallback<N, R(A...)>& f) { Plain::Push(s, f); }
  static bool Fits(ScriptStack& s, int i) { return Plain::Fits(s, i); }
  static std::string Name() { return Plain::Name(); }
};

}  // namespace quen::engine
