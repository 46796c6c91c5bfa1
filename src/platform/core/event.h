// Argument-less multicast events. Scripts add and remove their functions with obj:Name("+", fn) /
// ("-", fn); native code adds functions of its own and raises it. A listener's error stops the
// raise and reaches the raiser, as a multicast delegate would.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/script_stack.h"

namespace quen::engine {

class Event {
 public:
  int Add(std::function<void()> fn);
  void Add(std::shared_ptr<ScriptFunction> fn);
  void Remove(int id);
  // Like a delegate: removes the last subscription of the same function.
  void Remove(const ScriptFunction& fn);
  void Clear() { listeners_.clear(); }
  void Invoke();
  void operator()() { Invoke(); }
  size_t Count() const { return listeners_.size(); }
  // Its listeners as the script reference shows them.
  static std::string ListenerSignature() { return "fun()"; }

 private:
  struct Listener {
    int id;
    std::shared_ptr<ScriptFunction> script;
    std::function<void()> native;
  };
  std::vector<Listener> listeners_;
  int next_id_ = 1;
};

// The callback list's entry that lets scripts subscribe to events (script_callback.h). Every
// event the scripts reach is one they may subscribe to, whatever values it passes (the store's
// purchase failure, a skeleton's track events): the list's argument-less action admits them all,
// so a run whose list leaves it out takes no script listeners at all.
inline constexpr const char* kEventListenerType = "Action";

// Reads the arguments of obj:Event(op, fn), op at `index` ("+" or "-") and the function after
// it: the function, and whether it is added or removed. A function is refused when the run's
// callback list does not hold `listener_type`.
std::shared_ptr<ScriptFunction> ReadEventOperation(ScriptStack& stack, int index, bool& add,
                                                   const std::string& listener_type = kEventListenerType);

// obj:Event(op, fn) on any event that takes script functions.
template <class E>
void ScriptEventOperation(ScriptStack& stack, E& event, int index) {
  bool add = false;
  std::shared_ptr<ScriptFunction> fn = ReadEventOperation(stack, index, add);
  if (add)
    event.Add(std::move(fn));
  else
    event.Remove(*fn);
}

}  // namespace quen::engine
