// Callback types: the native delegate types a script function may become. Each has a name the
// app's callback list is checked against:
//   std::function<void()>                          "Action"
//   std::function<void(int, Transform*)>           "Action<int, Engine.Transform>"
//   std::function<double(double, double)>          "Func<double, double, double>"
//   NamedCallback<"Vornic.X.Done", void(bool)>     "Vornic.X.Done" (a delegate type of its own)
// Arguments are named as the scripts' reference names them, except that numbers keep their width
// ("int", "long", "float", "double") and booleans and texts are "bool" and "string": a list of
// delegate types tells an action on a float from one on a double.
//
// A run may restrict the callback types scripts can supply functions for (the app's callback
// list); a function offered for any other type is refused with an error naming the type. A run
// without a list accepts every type.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quen::engine {

// A fixed text as a template argument: the name of a delegate type of its own.
template <size_t N>
struct FixedName {
  char text[N]{};
  constexpr FixedName(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit by design
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A delegate type with a name of its own: two delegates of one signature stay two types in the
// callback list. It is a std::function in every other way.
template <FixedName Name, class Sig>
class NamedCallback;
template <FixedName Name, class R, class... A>
class NamedCallback<Name, R(A...)> : public std::function<R(A...)> {
 public:
  using Base = std::function<R(A...)>;
  using Base::Base;
  NamedCallback() = default;
  NamedCallback(Base f) : Base(std::move(f)) {}  // NOLINT: implicit by design
  static std::string TypeName() { return std::string(Name.view()); }
};

template <class T>
struct IsNamedCallback : std::false_type {};
template <FixedName Name, class Sig>
struct IsNamedCallback<NamedCallback<Name, Sig>> : std::true_type {};

// The callback list of the current run: names of the callback types scripts may supply functions
// for. Restricting replaces an earlier list; until a run restricts, every type is allowed.
void RestrictScriptCallbacks(std::vector<std::string> names);
bool ScriptCallbackAllowed(std::string_view name);
// Whether the current run has a callback list at all.
bool ScriptCallbacksRestricted();

}  // namespace quen::engine
