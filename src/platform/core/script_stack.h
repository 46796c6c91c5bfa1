// The boundary between native types and a script engine, seen from the native side.
//
// A type's declaration (type_builder.h) turns each member into a thunk that reads its arguments
// from, and pushes its results onto, a ScriptStack. The stack is an interface: the Lua binding
// implements it over a lua_State, and nothing below the binding knows which engine runs. Indices
// follow the engine's own (1-based, negative from the top).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quen::engine {

class Reflected;
class TypeInfo;

using Bytes = std::vector<uint8_t>;

// What a script value is, as far as native code tells values apart.
enum class ScriptKind : uint8_t { None, Nil, Boolean, Integer, Float, String, Table, Function, Object, Value, Other };

// A failure raised by a script (compile or run) to a native caller: the script's message, and
// the traceback where it happened.
class ScriptError : public std::runtime_error {
 public:
  ScriptError(std::string message, std::string traceback)
      : std::runtime_error(traceback.empty() ? message : message + "\n" + traceback),
        message_(std::move(message)),
        traceback_(std::move(traceback)) {}
  const std::string& message() const { return message_; }
  const std::string& traceback() const { return traceback_; }

 private:
  std::string message_, traceback_;
};

// A borrowed callable: cheaper than std::function for a callback that does not outlive the call.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f) noexcept  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(object_, std::forward<A>(a)...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

class ScriptStack;

// A script function held by native code. It stays alive (and callable) while the handle lives.
class ScriptFunction {
 public:
  virtual ~ScriptFunction() = default;
  // Calls the function. `push` pushes the arguments and returns how many; `take` sees the
  // results (stack indices first .. first + count - 1) before they are dropped. A script error
  // is thrown as ScriptError.
  virtual void Call(FunctionRef<int(ScriptStack&)> push, FunctionRef<void(ScriptStack&, int first, int count)> take) = 0;
  // Whether both handles hold the same function (raw equality).
  virtual bool SameAs(const ScriptFunction& other) const = 0;
};

class ScriptStack {
 public:
  virtual ~ScriptStack() = default;

  virtual int Top() = 0;
  virtual int AbsIndex(int index) = 0;
  virtual void Pop(int n) = 0;
  virtual ScriptKind KindAt(int index) = 0;

  // Reads. Each returns the value's kind and fills `out` only when the kind fits.
  virtual ScriptKind ReadBoolean(int index, bool& out) = 0;
  // Integers, and floats with an integral value.
  virtual bool ReadInteger(int index, int64_t& out) = 0;
  virtual bool ReadNumber(int index, double& out) = 0;
  // Strings only: numbers are not turned into text. The view is valid while the value stays on
  // the stack.
  virtual ScriptKind ReadString(int index, std::string_view& out) = 0;
  // A native object of `expected` (or a derived type). Nil gives null when allowed. A destroyed
  // object, a wrong type or a non-object throws. `hold`, when given, receives the owner.
  virtual Reflected* ReadObject(int index, const TypeInfo& expected, bool allow_nil,
                                std::shared_ptr<Reflected>* hold) = 0;
  // A small value type (floats), as a value or as a table with the type's field names. False
  // when the value is neither (nil leaves `out` alone and returns true).
  virtual bool ReadValue(int index, const TypeInfo& value_type, float* out) = 0;
  virtual std::shared_ptr<ScriptFunction> ReadFunction(int index) = 0;
  // Tests without throwing, for overload choice.
  virtual bool IsObjectOf(int index, const TypeInfo& expected) = 0;
  virtual bool IsValueOf(int index, const TypeInfo& value_type) = 0;

  // Tables.
  virtual size_t SequenceLength(int table) = 0;
  virtual void PushElement(int table, int64_t key) = 0;  // pushes table[key] (raw)
  // Table traversal, as the engine's `next`: call with a key (nil to start) on top; pushes the
  // next key and value and returns true, or pops the key and returns false at the end.
  virtual bool Next(int table) = 0;

  // Pushes.
  virtual void PushNil() = 0;
  virtual void PushBoolean(bool v) = 0;
  virtual void PushInteger(int64_t v) = 0;
  virtual void PushNumber(double v) = 0;
  virtual void PushString(std::string_view v) = 0;
  virtual void PushObject(Reflected* object) = 0;
  virtual void PushValue(const TypeInfo& value_type, const float* fields) = 0;
  virtual void NewTable(int sequence_size, int field_count) = 0;
  virtual void SetElement(int table, int64_t key) = 0;      // pops the value into table[key]
  virtual void SetField(int table, std::string_view key) = 0;  // pops the value into table[key]
  // A native function as a script function; `body` sees its arguments from index 1 and returns
  // how many results it pushed.
  virtual void PushNativeFunction(std::function<int(ScriptStack&)> body) = 0;
  virtual void PushFunction(const ScriptFunction& fn) = 0;

  // The message for a wrong argument at `index`, naming the function and both types, as the
  // engine words it.
  virtual std::string ArgErrorMessage(int index, std::string_view expected) = 0;
  [[noreturn]] void ThrowArgError(int index, std::string_view expected) {
    throw std::runtime_error(ArgErrorMessage(index, expected));
  }
  // A function offered at `index` for a callback type outside the run's callback list.
  virtual std::string CallbackRefusedMessage(int index, std::string_view callback_type) {
    return std::string(callback_type) + kCallbackRefused;
  }
  static constexpr const char* kCallbackRefused =
      " is not a callback type scripts may implement: add it to the callback list "
      "(ScriptExportList_quen.NativeCallLuaList)";
};

}  // namespace quen::engine
