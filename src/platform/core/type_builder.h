// The one declaration of a native type: what scripts see of it and which fields scenes author.
//
//   QUEN_DEFINE_TYPE(MainController, "MainController", quen::engine::Behaviour) {
//     type.Field<&MainController::isTestBuild>("isTestBuild");
//     type.Method<&MainController::DispatchEventToLua>("DispatchEventToLua");
//     type.StaticMethod<&MainController::QuitGame>("QuitGame");
//     type.Event<&MainController::BackKeyEvent>("BackKeyEvent");
//   }
//
// Adapters are generated at compile time for each member: the thunk reads every argument (a wrong
// type is an argument error naming the expected type), calls the member directly and pushes the
// result, then each out parameter (a non-const reference) as an extra result. `self` has been
// checked against the member's class by the binding before the thunk runs.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/core/event.h"
#include "platform/core/event_of.h"
#include "platform/core/runtime.h"
#include "platform/core/script_convert.h"
#include "platform/core/serialize.h"
#include "platform/core/type_info.h"

namespace quen::engine {

namespace script_detail {

template <class A>
inline constexpr bool kIsOut = std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>;

// Each parameter's position among the script's arguments (-1 for an out parameter), and, last,
// how many script arguments there are.
template <class... A>
constexpr std::array<int, sizeof...(A) + 1> ArgSlots() {
  std::array<int, sizeof...(A) + 1> slots{};
  int next = 0, i = 0;
  ((slots[i++] = kIsOut<A> ? -1 : next++), ...);
  slots[sizeof...(A)] = next;
  return slots;
}

template <class A>
std::decay_t<A> Fetch(ScriptStack& s, int slot, int base) {
  if constexpr (kIsOut<A>)
    return std::decay_t<A>{};
  else
    return ReadScript<std::decay_t<A>>(s, base + slot);
}

template <class A>
int PushOut(ScriptStack& s, const std::decay_t<A>& v) {
  if constexpr (kIsOut<A>) {
    PushScript(s, v);
    return 1;
  } else {
    return 0;
  }
}

template <class R, class... A, class Call, size_t... I>
int InvokeWith([[maybe_unused]] ScriptStack& s, [[maybe_unused]] int base, Call&& call, std::index_sequence<I...>) {
  [[maybe_unused]] static constexpr auto slots = ArgSlots<A...>();
  std::tuple<std::decay_t<A>...> args{Fetch<A>(s, slots[I], base)...};
  int n = 0;
  if constexpr (std::is_void_v<R>) {
    call(std::get<I>(args)...);
  } else {
    R r = call(std::get<I>(args)...);
    PushScript(s, r);
    n = 1;
  }
  ((n += PushOut<A>(s, std::get<I>(args))), ...);
  return n;
}

template <class... A, size_t... I>
bool ArgsFit([[maybe_unused]] ScriptStack& s, [[maybe_unused]] int base, std::index_sequence<I...>) {
  [[maybe_unused]] static constexpr auto slots = ArgSlots<A...>();
  return ((kIsOut<A> || ScriptConvert<std::decay_t<A>>::Fits(s, base + slots[I])) && ...);
}

template <class T>
std::string NameOf() {
  return ScriptConvert<std::decay_t<T>>::Name();
}

template <class T>
constexpr ScriptTypeName CallbackNameOf() {
  if constexpr (IsScriptCallback<std::decay_t<T>>::value)
    return &ScriptConvert<std::decay_t<T>>::CallbackName;
  else
    return nullptr;
}

// Describes an overload for the script reference: parameter types, out flags, result, and which
// parameters are callback types.
template <class R, class... A>
void Describe(ScriptOverload& o) {
  o.params = {&NameOf<A>...};
  o.out_params = {kIsOut<A>...};
  o.callbacks = {CallbackNameOf<A>()...};
  if constexpr (!std::is_void_v<R>) o.result = &NameOf<R>;
}

// Member functions act on self; free functions used as methods take the object first; static
// functions take only the script's arguments.
template <class F>
struct Signature;
template <class R, class T, class... A>
struct Signature<R (T::*)(A...)> {
  using Class = T;
  static constexpr bool kTakesSelf = true;
  static constexpr int kArgs = ArgSlots<A...>()[sizeof...(A)];
  template <auto F>
  static int Call(Reflected* self, ScriptStack& s) {
    T* t = static_cast<T*>(self);
    return InvokeWith<R, A...>(s, 2, [t](auto&... a) -> R { return (t->*F)(a...); }, std::index_sequence_for<A...>{});
  }
  static bool Fits(ScriptStack& s, int first) { return ArgsFit<A...>(s, first, std::index_sequence_for<A...>{}); }
  static void Describe(ScriptOverload& o) { script_detail::Describe<R, A...>(o); }
};
template <class R, class T, class... A>
struct Signature<R (T::*)(A...) const> : Signature<R (T::*)(A...)> {
  template <auto F>
  static int Call(Reflected* self, ScriptStack& s) {
    const T* t = static_cast<const T*>(self);
    return InvokeWith<R, A...>(s, 2, [t](auto&... a) -> R { return (t->*F)(a...); }, std::index_sequence_for<A...>{});
  }
};
template <class R, class... A>
struct StaticSignature {
  static constexpr int kArgs = ArgSlots<A...>()[sizeof...(A)];
  template <auto F>
  static int Call(Reflected*, ScriptStack& s) {
    return InvokeWith<R, A...>(s, 1, [](auto&... a) -> R { return F(a...); }, std::index_sequence_for<A...>{});
  }
  // Constructors and factories: argument 1 is the class table.
  template <auto F>
  static int CallFromClass(Reflected*, ScriptStack& s) {
    return InvokeWith<R, A...>(s, 2, [](auto&... a) -> R { return F(a...); }, std::index_sequence_for<A...>{});
  }
  static bool Fits(ScriptStack& s, int first) { return ArgsFit<A...>(s, first, std::index_sequence_for<A...>{}); }
  static void Describe(ScriptOverload& o) { script_detail::Describe<R, A...>(o); }
};
template <class F>
struct FreeSignature;
template <class R, class... A>
struct FreeSignature<R (*)(A...)> : StaticSignature<R, A...> {};

// A free function used as an instance method: its first parameter is the object.
template <class F>
struct SelfSignature;
template <class R, class T, class... A>
struct SelfSignature<R (*)(T*, A...)> {
  using Class = std::remove_const_t<T>;
  static constexpr int kArgs = ArgSlots<A...>()[sizeof...(A)];
  template <auto F>
  static int Call(Reflected* self, ScriptStack& s) {
    T* t = static_cast<T*>(self);
    return InvokeWith<R, A...>(s, 2, [t](auto&... a) -> R { return F(t, a...); }, std::index_sequence_for<A...>{});
  }
  static bool Fits(ScriptStack& s, int first) { return ArgsFit<A...>(s, first, std::index_sequence_for<A...>{}); }
  static void Describe(ScriptOverload& o) { script_detail::Describe<R, A...>(o); }
};

template <class M>
struct MemberOf;
template <class V, class T>
struct MemberOf<V T::*> {
  using Value = V;
  using Class = T;
};

template <auto M>
int FieldGet(Reflected* self, ScriptStack& s) {
  using Info = MemberOf<decltype(M)>;
  PushScript(s, static_cast<typename Info::Class*>(self)->*M);
  return 1;
}
template <auto M>
int FieldSet(Reflected* self, ScriptStack& s) {
  using Info = MemberOf<decltype(M)>;
  static_cast<typename Info::Class*>(self)->*M = ReadScript<typename Info::Value>(s, 3);
  return 0;
}

// Property getters: `V (T::*)() const`, `V (*)(T*)` (instance) or `V (*)()` (static).
template <class F>
struct Getter;
template <class V, class T>
struct Getter<V (T::*)() const> {
  using Class = T;
  using Value = V;
  static constexpr bool kInstance = true;
  template <auto G>
  static int Get(Reflected* self, ScriptStack& s) {
    PushScript(s, (static_cast<const T*>(self)->*G)());
    return 1;
  }
};
template <class V, class T>
struct Getter<V (T::*)()> {
  using Class = T;
  using Value = V;
  static constexpr bool kInstance = true;
  template <auto G>
  static int Get(Reflected* self, ScriptStack& s) {
    PushScript(s, (static_cast<T*>(self)->*G)());
    return 1;
  }
};
template <class V, class T>
struct Getter<V (*)(T*)> {
  using Class = std::remove_const_t<T>;
  using Value = V;
  static constexpr bool kInstance = true;
  template <auto G>
  static int Get(Reflected* self, ScriptStack& s) {
    PushScript(s, G(static_cast<T*>(self)));
    return 1;
  }
};
template <class V>
struct Getter<V (*)()> {
  using Value = V;
  static constexpr bool kInstance = false;
  template <auto G>
  static int Get(Reflected*, ScriptStack& s) {
    PushScript(s, G());
    return 1;
  }
};

// Property setters: `void (T::*)(V)`, `void (*)(T*, V)` (instance) or `void (*)(V)` (static).
template <class F>
struct Setter;
template <class T, class V>
struct Setter<void (T::*)(V)> {
  template <auto S>
  static int Set(Reflected* self, ScriptStack& s) {
    (static_cast<T*>(self)->*S)(ReadScript<std::decay_t<V>>(s, 3));
    return 0;
  }
};
template <class T, class V>
struct Setter<void (*)(T*, V)> {
  template <auto S>
  static int Set(Reflected* self, ScriptStack& s) {
    S(static_cast<T*>(self), ReadScript<std::decay_t<V>>(s, 3));
    return 0;
  }
};
template <class V>
struct Setter<void (*)(V)> {
  // Static property: the class table is argument 1, the key 2, the value 3.
  template <auto S>
  static int Set(Reflected*, ScriptStack& s) {
    S(ReadScript<std::decay_t<V>>(s, 3));
    return 0;
  }
};

// A class-wide variable: a plain static, or a RunLocal (the current run's value).
template <class V>
struct StaticValue {
  using Type = V;
  static V& Of(V& v) { return v; }
};
template <class V>
struct StaticValue<RunLocal<V>> {
  using Type = V;
  static V& Of(RunLocal<V>& v) { return v.get(); }
};
template <auto P>
using StaticValueOf = StaticValue<std::remove_cvref_t<decltype(*P)>>;

template <auto P>
int StaticVarGet(Reflected*, ScriptStack& s) {
  PushScript(s, StaticValueOf<P>::Of(*P));
  return 1;
}
template <auto P>
int StaticVarSet(Reflected*, ScriptStack& s) {
  StaticValueOf<P>::Of(*P) = ReadScript<typename StaticValueOf<P>::Type>(s, 3);
  return 0;
}

template <auto M>
int EventBody(Reflected* self, ScriptStack& s) {
  using Info = MemberOf<decltype(M)>;
  ScriptEventOperation(s, static_cast<typename Info::Class*>(self)->*M, 2);
  return 0;
}

// Assigning a function to a replaceable event: its listeners become that one function (nil:
// none).
template <auto M>
int EventReplace(Reflected* self, ScriptStack& s) {
  using Info = MemberOf<decltype(M)>;
  auto& event = static_cast<typename Info::Class*>(self)->*M;
  ScriptKind k = s.KindAt(3);
  if (k != ScriptKind::Nil && k != ScriptKind::None && k != ScriptKind::Function) s.ThrowArgError(3, "function or nil");
  if (k == ScriptKind::Function && !ScriptCallbackAllowed(kEventListenerType))
    throw std::runtime_error(s.CallbackRefusedMessage(3, kEventListenerType));
  std::shared_ptr<ScriptFunction> fn = k == ScriptKind::Function ? s.ReadFunction(3) : nullptr;
  event.Clear();
  if (fn) event.Add(std::move(fn));
  return 0;
}

template <class T, class... A>
std::shared_ptr<T> Construct(A... a) {
  return std::make_shared<T>(std::move(a)...);
}

template <class T>
std::string EventTypeName() {
  return "event";
}

}  // namespace script_detail

template <class T>
std::shared_ptr<Component> MakeComponent() {
  return std::make_shared<T>();
}

// A number as an error message shows it: whole numbers without a fraction.
inline std::string NumberText(double x) {
  if (x == static_cast<double>(static_cast<long long>(x)) && std::abs(x) < 1e15) return std::to_string(static_cast<long long>(x));
  std::string t = std::to_string(x);
  while (!t.empty() && t.back() == '0') t.pop_back();
  return t;
}

template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(TypeInfo& type) : type_(type) {}
  TypeInfo& info() { return type_; }

  // An instance method: a member function, or a free function taking the object first.
  template <auto F>
  TypeBuilder& Method(const char* name) {
    using FT = decltype(F);
    if constexpr (std::is_member_function_pointer_v<FT>) {
      using S = script_detail::Signature<FT>;
      AddOverload<S>(type_.instance_members[name], S::kArgs, &S::template Call<F>,
                     SelfType<typename S::Class>());
    } else {
      using S = script_detail::SelfSignature<FT>;
      AddOverload<S>(type_.instance_members[name], S::kArgs, &S::template Call<F>,
                     SelfType<typename S::Class>());
    }
    return *this;
  }
  template <auto F>
  TypeBuilder& StaticMethod(const char* name) {
    using S = script_detail::FreeSignature<decltype(F)>;
    AddOverload<S>(type_.static_members[name], S::kArgs, &S::template Call<F>, nullptr);
    return *this;
  }
  // A data member: script-visible and, when its type can be read from JSON, scene-authored.
  template <auto M>
  TypeBuilder& Field(const char* name) {
    ScriptField<M>(name);
    SceneField<M>(name);
    return *this;
  }
  template <auto M>
  TypeBuilder& ScriptField(const char* name) {
    FieldMember<M>(name).setter = &script_detail::FieldSet<M>;
    return *this;
  }
  template <auto M>
  TypeBuilder& ReadOnlyField(const char* name) {
    FieldMember<M>(name);
    return *this;
  }
  template <auto M>
  TypeBuilder& SceneField(const char* name) {
    using V = typename script_detail::MemberOf<decltype(M)>::Value;
    if constexpr (HasJson<V>::value) {
      FieldInfo f;
      f.name = name;
      f.read = [](Reflected& target, const rapidjson::Value& v, LoadContext& ctx) {
        Json<V>::Read(v, static_cast<T&>(target).*M, ctx);
      };
      f.copy = [](const Reflected& src, Reflected& dst, CloneContext& ctx) {
        Copier<V>::Copy(static_cast<const T&>(src).*M, static_cast<T&>(dst).*M, ctx);
      };
      type_.fields.push_back(std::move(f));
    }
    return *this;
  }
  // A number (or a 2-vector range [min, max]) that scenes may author only within [lo, hi]: a
  // value outside is an error naming the file and the place. Scripts see a plain field; code that
  // uses it must still bound what scripts set.
  template <auto M>
  TypeBuilder& BoundedField(const char* name, double lo, double hi) {
    ScriptField<M>(name);
    using V = typename script_detail::MemberOf<decltype(M)>::Value;
    FieldInfo f;
    f.name = name;
    f.read = [lo, hi](Reflected& target, const rapidjson::Value& v, LoadContext& ctx) {
      V value{};
      Json<V>::Read(v, value, ctx);
      auto outside = [&](double x) { return !(x >= lo && x <= hi); };
      auto range = [&] { return "between " + NumberText(lo) + " and " + NumberText(hi); };
      if constexpr (std::is_same_v<V, Vector2>) {
        if (outside(value.x) || outside(value.y)) ctx.Fail("a range's ends must lie " + range());
        if (value.x > value.y) ctx.Fail("a range is [min, max]: " + NumberText(value.x) + " is above " + NumberText(value.y));
      } else {
        if (outside(static_cast<double>(value))) ctx.Fail(NumberText(static_cast<double>(value)) + " is not " + range());
      }
      static_cast<T&>(target).*M = value;
    };
    f.copy = [](const Reflected& src, Reflected& dst, CloneContext& ctx) {
      Copier<V>::Copy(static_cast<const T&>(src).*M, static_cast<T&>(dst).*M, ctx);
    };
    type_.fields.push_back(std::move(f));
    return *this;
  }
  template <auto G, auto S = nullptr>
  TypeBuilder& Property(const char* name) {
    using Get = script_detail::Getter<decltype(G)>;
    static_assert(Get::kInstance, "an instance property needs a getter that takes the object");
    SetProperty<G, S>(type_.instance_members[name], SelfType<typename Get::Class>());
    return *this;
  }
  template <auto G, auto S = nullptr>
  TypeBuilder& StaticProperty(const char* name) {
    SetProperty<G, S>(type_.static_members[name], nullptr);
    return *this;
  }
  // A class-wide variable: `&MainController::sFoo`.
  template <auto P>
  TypeBuilder& StaticField(const char* name) {
    ScriptMember& m = Accessor<typename script_detail::StaticValueOf<P>::Type>(type_.static_members[name],
                                                                             ScriptMemberKind::Field, nullptr);
    m.getter = &script_detail::StaticVarGet<P>;
    m.setter = &script_detail::StaticVarSet<P>;
    return *this;
  }
  template <auto P>
  TypeBuilder& StaticReadOnly(const char* name) {
    ScriptMember& m = Accessor<typename script_detail::StaticValueOf<P>::Type>(type_.static_members[name],
                                                                             ScriptMemberKind::Field, nullptr);
    m.getter = &script_detail::StaticVarGet<P>;
    return *this;
  }
  // An argument-less event: obj:Name("+", fn) adds, obj:Name("-", fn) removes.
  template <auto M>
  TypeBuilder& Event(const char* name) {
    using Info = script_detail::MemberOf<decltype(M)>;
    ScriptMember& m = type_.instance_members[name];
    m.kind = ScriptMemberKind::Event;
    ScriptOverload o;
    o.arity = 2;
    o.call = &script_detail::EventBody<M>;
    o.self_type = SelfType<typename Info::Class>();
    o.params = {[] { return std::string("\"+\"|\"-\""); }, [] { return Info::Value::ListenerSignature(); }};
    o.out_params = {false, false};
    o.callbacks = {nullptr, [] { return std::string(kEventListenerType); }};
    m.overloads.push_back(std::move(o));
    return *this;
  }
  // The same, and assigning a function to it replaces its listeners: obj.Name = fn (nil clears).
  template <auto M>
  TypeBuilder& ReplaceableEvent(const char* name) {
    Event<M>(name);
    ScriptMember& m = type_.instance_members[name];
    m.self_type = SelfType<typename script_detail::MemberOf<decltype(M)>::Class>();
    m.setter = &script_detail::EventReplace<M>;
    return *this;
  }
  // The class called as a function makes a T from these arguments.
  template <class... A>
  TypeBuilder& Constructor() {
    using S = script_detail::StaticSignature<std::shared_ptr<T>, A...>;
    AddConstructor<S>(&S::template CallFromClass<&script_detail::Construct<T, A...>>);
    return *this;
  }
  // The class called as a function runs this function (a factory returning the object).
  template <auto F>
  TypeBuilder& Factory() {
    using S = script_detail::FreeSignature<decltype(F)>;
    AddConstructor<S>(&S::template CallFromClass<F>);
    return *this;
  }
  TypeBuilder& EnumValue(const char* name, int64_t value) {
    type_.is_enum = true;
    type_.enum_values.emplace_back(name, value);
    return *this;
  }
  TypeBuilder& StaticClass() {
    type_.is_static_class = true;
    return *this;
  }
  TypeBuilder& Hidden() {
    type_.script_visible = false;
    return *this;
  }

 private:
  // The class a member acts on. T's own record is the one being built: StaticType() would recurse.
  template <class C>
  const TypeInfo* SelfType() const {
    if constexpr (std::is_same_v<C, T>)
      return &type_;
    else
      return &C::StaticType();
  }
  // A script field read through the data member M; the caller adds the setter when there is one.
  template <auto M>
  ScriptMember& FieldMember(const char* name) {
    using Info = script_detail::MemberOf<decltype(M)>;
    ScriptMember& m = Accessor<typename Info::Value>(type_.instance_members[name], ScriptMemberKind::Field,
                                                     SelfType<typename Info::Class>());
    m.getter = &script_detail::FieldGet<M>;
    return m;
  }
  template <class S>
  static void AddOverload(ScriptMember& m, int arity, ScriptThunk call, const TypeInfo* self_type) {
    ScriptOverload o;
    o.arity = arity;
    o.fits = &S::Fits;
    o.call = call;
    o.self_type = self_type;
    S::Describe(o);
    m.kind = ScriptMemberKind::Method;
    m.overloads.push_back(std::move(o));
  }
  template <class S>
  void AddConstructor(ScriptThunk call) {
    ScriptOverload o;
    o.arity = S::kArgs;
    o.fits = &S::Fits;
    o.call = call;
    S::Describe(o);
    type_.constructors.push_back(std::move(o));
  }
  template <class V>
  static ScriptMember& Accessor(ScriptMember& m, ScriptMemberKind kind, const TypeInfo* self_type) {
    m.kind = kind;
    m.self_type = self_type;
    m.value_type = &script_detail::NameOf<V>;
    m.callback_type = script_detail::CallbackNameOf<V>();
    return m;
  }
  template <auto G, auto S>
  static void SetProperty(ScriptMember& m, const TypeInfo* self_type) {
    using Get = script_detail::Getter<decltype(G)>;
    Accessor<typename Get::Value>(m, ScriptMemberKind::Property, self_type);
    m.getter = &Get::template Get<G>;
    if constexpr (!std::is_same_v<decltype(S), std::nullptr_t>)
      m.setter = &script_detail::Setter<decltype(S)>::template Set<S>;
  }
  TypeInfo& type_;
};

}  // namespace quen::engine

// Defines T::StaticType() and runs the body (with `type`, a TypeBuilder<T>) once, on first use.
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
  static void QuenDeclare_##Class(::quen::engine::TypeBuilder<Class>& type);                 \
  const ::quen::engine::TypeInfo& Class::StaticType() {                                      \
    static ::quen::engine::TypeInfo* info = [] {                                             \
      auto* t = new ::quen::engine::TypeInfo(FullName, typeid(Key), BasePtr);                \
      if constexpr (std::is_base_of_v<::quen::engine::Component, Class> &&                   \
                    !std::is_abstract_v<Class> && std::is_default_constructible_v<Class>)    \
        t->create_component = &::quen::engine::MakeComponent<Class>;                         \
      ::quen::engine::TypeBuilder<Class> builder(*t);                                        \
      QuenDeclare_##Class(builder);                                                          \
      ::quen::engine::TypeRegistry::Global().Add(t);                                         \
      return t;                                                                              \
    }();                                                                                     \
    return *info;                                                                            \
  }                                                                                          \
  static void QuenDeclare_##Class(::quen::engine::TypeBuilder<Class>& type)
