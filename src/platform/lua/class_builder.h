// The one declaration of a native type: what scripts see of it and which fields scenes author.
//
//   QUEN_DEFINE_TYPE(MainController, "MainController", quen::engine::Behaviour) {
//     type.Field<&MainController::isTestBuild>("isTestBuild");
//     type.Method<&MainController::DispatchEventToLua>("DispatchEventToLua");
//     type.StaticMethod<&MainController::QuitGame>("QuitGame");
//     type.Event<&MainController::BackKeyEvent>("BackKeyEvent");
//   }
//
// Adapters are generated at compile time for each member: the thunk checks `self` and every
// argument (a wrong type is a Lua error naming the expected type), calls the member directly and
// pushes the result, then each out parameter (a non-const reference) as an extra result.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/engine/serialize.h"
#include "platform/engine/type_info.h"
#include "platform/lua/callback.h"
#include "platform/lua/stack.h"

namespace quen::lua {

// Runs a thunk body; a C++ exception becomes a Lua error once no C++ frame with destructors is
// left on the way (Lua unwinds with longjmp).
template <LuaCFunction Body>
int Protected(lua_State* L) {
  int results = -1;
  try {
    results = Body(L);
  } catch (const LuaError& e) {
    lua_pushlstring(L, e.message().data(), e.message().size());
  } catch (const std::exception& e) {
    lua_pushstring(L, e.what());
  } catch (...) {
    lua_pushliteral(L, "unknown native error");
  }
  if (results >= 0) return results;
  return lua_error(L);
}

namespace detail {

template <class A>
inline constexpr bool kIsOut = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

template <class... A>
constexpr std::array<int, sizeof...(A) + 1> LuaSlots() {
  std::array<int, sizeof...(A) + 1> slots{};
  int next = 0, i = 0;
  ((slots[i++] = kIsOut<A> ? -1 : next++), ...);
  slots[sizeof...(A)] = next;  // how many Lua arguments
  return slots;
}

template <class A>
std::decay_t<A> Fetch(lua_State* L, int slot, int base) {
  if constexpr (kIsOut<A>)
    return std::decay_t<A>{};
  else
    return Read<std::decay_t<A>>(L, base + slot);
}

template <class A>
int PushOut(lua_State* L, const std::decay_t<A>& v) {
  if constexpr (kIsOut<A>) {
    Push(L, v);
    return 1;
  } else {
    return 0;
  }
}

template <class R, class... A, class Call, size_t... I>
int InvokeWith([[maybe_unused]] lua_State* L, [[maybe_unused]] int base, Call&& call, std::index_sequence<I...>) {
  [[maybe_unused]] static constexpr auto slots = LuaSlots<A...>();
  std::tuple<std::decay_t<A>...> args{Fetch<A>(L, slots[I], base)...};
  int n = 0;
  if constexpr (std::is_void_v<R>) {
    call(std::get<I>(args)...);
  } else {
    R r = call(std::get<I>(args)...);
    Push(L, r);
    n = 1;
  }
  ((n += PushOut<A>(L, std::get<I>(args))), ...);
  return n;
}

template <class F>
struct Signature;
template <class R, class T, class... A>
struct Signature<R (T::*)(A...)> {
  using Ret = R;
  using Class = T;
  static constexpr bool kMember = true;
  static constexpr int kLuaArgs = LuaSlots<A...>()[sizeof...(A)];
  template <auto F>
  static int Call(lua_State* L) {
    T* self = CheckObject<T>(L, 1, false);
    return InvokeWith<R, A...>(
        L, 2, [self](auto&... a) -> R { return (self->*F)(a...); }, std::index_sequence_for<A...>{});
  }
  static bool Check(lua_State* L) { return CheckArgs<A...>(L, 2, std::index_sequence_for<A...>{}); }
  template <class... B, size_t... I>
  static bool CheckArgs([[maybe_unused]] lua_State* L, [[maybe_unused]] int base, std::index_sequence<I...>) {
    [[maybe_unused]] static constexpr auto slots = LuaSlots<B...>();
    return ((kIsOut<B> || Stack<std::decay_t<B>>::Is(L, base + slots[I])) && ...);
  }
};
template <class R, class T, class... A>
struct Signature<R (T::*)(A...) const> : Signature<R (T::*)(A...)> {
  template <auto F>
  static int Call(lua_State* L) {
    T* self = CheckObject<T>(L, 1, false);
    return InvokeWith<R, A...>(
        L, 2, [self](auto&... a) -> R { return (self->*F)(a...); }, std::index_sequence_for<A...>{});
  }
};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Ret = R;
  static constexpr bool kMember = false;
  static constexpr int kLuaArgs = LuaSlots<A...>()[sizeof...(A)];
  template <auto F>
  static int Call(lua_State* L) {
    return InvokeWith<R, A...>(L, 1, [](auto&... a) -> R { return F(a...); }, std::index_sequence_for<A...>{});
  }
  static bool Check(lua_State* L) { return CheckArgs<A...>(L, 1, std::index_sequence_for<A...>{}); }
  template <class... B, size_t... I>
  static bool CheckArgs([[maybe_unused]] lua_State* L, [[maybe_unused]] int base, std::index_sequence<I...>) {
    [[maybe_unused]] static constexpr auto slots = LuaSlots<B...>();
    return ((kIsOut<B> || Stack<std::decay_t<B>>::Is(L, base + slots[I])) && ...);
  }
};

template <auto F>
int MethodBody(lua_State* L) {
  return Signature<decltype(F)>::template Call<F>(L);
}
template <auto F>
int MethodCheck(lua_State* L) {
  return Signature<decltype(F)>::Check(L) ? 1 : 0;
}

template <class M>
struct MemberOf;
template <class V, class T>
struct MemberOf<V T::*> {
  using Value = V;
  using Class = T;
};

template <auto M>
int FieldGet(lua_State* L) {
  using Info = MemberOf<decltype(M)>;
  auto* self = CheckObject<typename Info::Class>(L, 1, false);
  Push(L, self->*M);
  return 1;
}
template <auto M>
int FieldSet(lua_State* L) {
  using Info = MemberOf<decltype(M)>;
  auto* self = CheckObject<typename Info::Class>(L, 1, false);
  self->*M = Read<typename Info::Value>(L, 3);
  return 0;
}

// Properties: getter `V (T::*)() const`, a free function `V (*)(T*)` (instance) or `V (*)()`
// (static); setter `void (T::*)(V)`, `void (*)(T*, V)` (instance) or `void (*)(V)` (static).
template <class F>
struct FreeGetter;
template <class R>
struct FreeGetter<R (*)()> {
  static constexpr bool kTakesObject = false;
};
template <class R, class T>
struct FreeGetter<R (*)(T*)> {
  static constexpr bool kTakesObject = true;
  using Class = T;
};
template <auto G>
int PropertyGet(lua_State* L) {
  if constexpr (std::is_member_function_pointer_v<decltype(G)>) {
    using S = Signature<decltype(G)>;
    auto* self = CheckObject<typename S::Class>(L, 1, false);
    Push(L, (self->*G)());
  } else if constexpr (FreeGetter<decltype(G)>::kTakesObject) {
    auto* self = CheckObject<typename FreeGetter<decltype(G)>::Class>(L, 1, false);
    Push(L, G(self));
  } else {
    Push(L, G());
  }
  return 1;
}
template <class F>
struct SetterArg;
template <class T, class V>
struct SetterArg<void (T::*)(V)> {
  using Class = T;
  using Value = std::decay_t<V>;
};
template <class V>
struct SetterArg<void (*)(V)> {
  using Value = std::decay_t<V>;
  static constexpr bool kTakesObject = false;
};
template <class T, class V>
struct SetterArg<void (*)(T*, V)> {
  using Class = T;
  using Value = std::decay_t<V>;
  static constexpr bool kTakesObject = true;
};
template <auto S>
int PropertySet(lua_State* L) {
  using A = SetterArg<decltype(S)>;
  if constexpr (std::is_member_function_pointer_v<decltype(S)>) {
    auto* self = CheckObject<typename A::Class>(L, 1, false);
    (self->*S)(Read<typename A::Value>(L, 3));
  } else if constexpr (A::kTakesObject) {
    auto* self = CheckObject<typename A::Class>(L, 1, false);
    S(self, Read<typename A::Value>(L, 3));
  } else {
    // Static property: the class table is argument 1, the key 2, the value 3.
    S(Read<typename A::Value>(L, 3));
  }
  return 0;
}

template <auto P>
int StaticVarGet(lua_State* L) {
  Push(L, *P);
  return 1;
}
template <auto P>
int StaticVarSet(lua_State* L) {
  *P = Read<std::decay_t<decltype(*P)>>(L, 3);
  return 0;
}

template <auto M>
int EventBody(lua_State* L) {
  using Info = MemberOf<decltype(M)>;
  auto* self = CheckObject<typename Info::Class>(L, 1, false);
  return EventOperation(L, self->*M, 2);
}

template <class T, class... A>
int ConstructBody(lua_State* L) {
  // Argument 1 is the class table (the class is called as a function).
  return InvokeWith<std::shared_ptr<T>, A...>(
      L, 2, [](auto&... a) { return std::make_shared<T>(a...); }, std::index_sequence_for<A...>{});
}

}  // namespace detail

template <class T>
class ClassBuilder {
 public:
  explicit ClassBuilder(engine::TypeInfo& type) : type_(type) {}
  engine::TypeInfo& info() { return type_; }

  // An instance method, or a static function taking the object as its first argument.
  template <auto F>
  ClassBuilder& Method(const char* name) {
    using S = detail::Signature<decltype(F)>;
    // A free function's first parameter is the object itself.
    constexpr int arity = S::kMember ? S::kLuaArgs : S::kLuaArgs - 1;
    AddOverload(type_.instance_members[name], arity, &detail::MethodCheck<F>, &Protected<&detail::MethodBody<F>>);
    return *this;
  }
  template <auto F>
  ClassBuilder& StaticMethod(const char* name) {
    using S = detail::Signature<decltype(F)>;
    AddOverload(type_.static_members[name], S::kLuaArgs, &detail::MethodCheck<F>, &Protected<&detail::MethodBody<F>>);
    return *this;
  }
  // A data member: script-visible and, when its type can be read from JSON, scene-authored.
  template <auto M>
  ClassBuilder& Field(const char* name) {
    ScriptField<M>(name);
    SceneField<M>(name);
    return *this;
  }
  template <auto M>
  ClassBuilder& ScriptField(const char* name) {
    auto& m = type_.instance_members[name];
    m.getter = &Protected<&detail::FieldGet<M>>;
    m.setter = &Protected<&detail::FieldSet<M>>;
    return *this;
  }
  template <auto M>
  ClassBuilder& ReadOnlyField(const char* name) {
    type_.instance_members[name].getter = &Protected<&detail::FieldGet<M>>;
    return *this;
  }
  template <auto M>
  ClassBuilder& SceneField(const char* name) {
    using V = typename detail::MemberOf<decltype(M)>::Value;
    if constexpr (engine::HasJson<V>::value) {
      engine::FieldInfo f;
      f.name = name;
      f.read = [](engine::Reflected& target, const rapidjson::Value& v, engine::LoadContext& ctx) {
        engine::Json<V>::Read(v, static_cast<T&>(target).*M, ctx);
      };
      f.copy = [](const engine::Reflected& src, engine::Reflected& dst, engine::CloneContext& ctx) {
        engine::Copier<V>::Copy(static_cast<const T&>(src).*M, static_cast<T&>(dst).*M, ctx);
      };
      type_.fields.push_back(std::move(f));
    }
    return *this;
  }
  template <auto G, auto S = nullptr>
  ClassBuilder& Property(const char* name) {
    SetProperty<G, S>(type_.instance_members[name]);
    return *this;
  }
  template <auto G, auto S = nullptr>
  ClassBuilder& StaticProperty(const char* name) {
    SetProperty<G, S>(type_.static_members[name]);
    return *this;
  }
  // A class-wide variable: `&MainController::sFoo`.
  template <auto P>
  ClassBuilder& StaticField(const char* name) {
    auto& m = type_.static_members[name];
    m.getter = &Protected<&detail::StaticVarGet<P>>;
    m.setter = &Protected<&detail::StaticVarSet<P>>;
    return *this;
  }
  template <auto P>
  ClassBuilder& StaticReadOnly(const char* name) {
    type_.static_members[name].getter = &Protected<&detail::StaticVarGet<P>>;
    return *this;
  }
  // An argument-less event: obj:Name("+", fn) adds, obj:Name("-", fn) removes.
  template <auto M>
  ClassBuilder& Event(const char* name) {
    auto& m = type_.instance_members[name];
    m.is_event = true;
    AddOverload(m, 2, nullptr, &Protected<&detail::EventBody<M>>);
    return *this;
  }
  template <class... A>
  ClassBuilder& Constructor() {
    type_.constructor = &Protected<&detail::ConstructBody<T, A...>>;
    return *this;
  }
  // A raw adapter, for members whose Lua shape no template covers.
  ClassBuilder& RawMethod(const char* name, LuaCFunction f, int arity = -1) {
    AddOverload(type_.instance_members[name], arity, nullptr, f);
    return *this;
  }
  ClassBuilder& RawStatic(const char* name, LuaCFunction f, int arity = -1) {
    AddOverload(type_.static_members[name], arity, nullptr, f);
    return *this;
  }
  ClassBuilder& EnumValue(const char* name, int64_t value) {
    type_.is_enum = true;
    type_.enum_values.emplace_back(name, value);
    return *this;
  }
  ClassBuilder& Hidden() {
    type_.script_visible = false;
    return *this;
  }

 private:
  template <auto G, auto S>
  static void SetProperty(engine::LuaMember& m) {
    m.getter = &Protected<&detail::PropertyGet<G>>;
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>) m.setter = &Protected<&detail::PropertySet<S>>;
  }
  static void AddOverload(engine::LuaMember& m, int arity, LuaCFunction check, LuaCFunction call) {
    m.overloads.push_back({arity, check, call});
  }
  engine::TypeInfo& type_;
};

template <class T>
std::shared_ptr<engine::Component> MakeComponent() {
  return std::make_shared<T>();
}

}  // namespace quen::lua

// Defines T::StaticType() and runs the body (with `type`, a ClassBuilder<T>) once, on first use.
#define QUEN_DEFINE_TYPE(Class, FullName, Base) QUEN_DEFINE_TYPE_IMPL(Class, Class, FullName, &Base::StaticType())
#define QUEN_DEFINE_ROOT_TYPE(Class, FullName) QUEN_DEFINE_TYPE_IMPL(Class, Class, FullName, nullptr)

// Declares a type that is not a Reflected class (an enum, a static class) under a tag struct.
#define QUEN_DEFINE_TAG_TYPE(Tag, FullName) QUEN_DEFINE_TYPE_IMPL(Tag, Tag, FullName, nullptr)

// Declares a C++ enum under a tag struct, registered by the enum's own type so that scenes can
// author its values by name:
//   struct NetStatusTag { static const quen::engine::TypeInfo& StaticType(); };
//   QUEN_DEFINE_ENUM(NetStatusTag, NetStatus, "NetStatus") { type.EnumValue("IsLogined", 3); }
#define QUEN_DEFINE_ENUM(Tag, Enum, FullName) QUEN_DEFINE_TYPE_IMPL(Tag, Enum, FullName, nullptr)

// Class: the declaring C++ type; Key: the type the registry finds it by.
#define QUEN_DEFINE_TYPE_IMPL(Class, Key, FullName, BasePtr)                                 \
  static void QuenDeclare_##Class(::quen::lua::ClassBuilder<Class>& type);                   \
  const ::quen::engine::TypeInfo& Class::StaticType() {                                      \
    static ::quen::engine::TypeInfo* info = [] {                                             \
      auto* t = new ::quen::engine::TypeInfo(FullName, typeid(Key), BasePtr);                \
      if constexpr (std::is_base_of_v<::quen::engine::Component, Class> &&                   \
                    !std::is_abstract_v<Class> && std::is_default_constructible_v<Class>)    \
        t->create_component = &::quen::lua::MakeComponent<Class>;                            \
      ::quen::lua::ClassBuilder<Class> builder(*t);                                          \
      QuenDeclare_##Class(builder);                                                          \
      ::quen::engine::TypeRegistry::Global().Add(t);                                         \
      return t;                                                                              \
    }();                                                                                     \
    return *info;                                                                            \
  }                                                                                          \
  static void QuenDeclare_##Class(::quen::lua::ClassBuilder<Class>& type)
