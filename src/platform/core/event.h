// Argument-less multicast events. Scripts add and remove their functions with obj:Name("+", fn) /
// ("-", fn); native code adds functions of its own and raises it. A listener's error stops the
// raise and reaches the raiser, as a multicast delegate would.
#pragma once

#include <functional>
#include <memory>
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

 private:
  struct Listener {
    int id;
    std::shared_ptr<ScriptFunction> script;
    std::function<void()> native;
  };
  std::vector<Listener> listeners_;
  int next_id_ = 1;
};

// The callback type of an event's listeners (script_callback.h).
inline constexpr const char* kEventListenerType = "Action";

// obj:Event(op, fn) with op at `index` ("+" or "-") and the function after it.
void ScriptEventOperation(ScriptStack& stack, Event& event, int index);

}  // namespace quen::engine
