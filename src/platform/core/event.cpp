#include "platform/core/event.h"

#include <stdexcept>

#include "platform/core/script_callback.h"

namespace quen::engine {

int Event::Add(std::function<void()> fn) {
  listeners_.push_back({next_id_, nullptr, std::move(fn)});
  return next_id_++;
}

void Event::Add(std::shared_ptr<ScriptFunction> fn) {
  if (fn) listeners_.push_back({next_id_++, std::move(fn), {}});
}

void Event::Remove(int id) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id; });
}

void Event::Remove(const ScriptFunction& fn) {
  for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it)
    if (it->script && it->script->SameAs(fn)) {
      listeners_.erase(std::next(it).base());
      return;
    }
}

void Event::Invoke() {
  // A listener may add or remove listeners; this raise goes to those there when it began.
  auto snapshot = listeners_;
  for (auto& l : snapshot) {
    if (l.native)
      l.native();
    else
      l.script->Call([](ScriptStack&) { return 0; }, [](ScriptStack&, int, int) {});
  }
}

void ScriptEventOperation(ScriptStack& s, Event& event, int index) {
  std::string_view op;
  if (s.ReadString(index, op) != ScriptKind::String || (op != "+" && op != "-")) s.ThrowArgError(index, "\"+\" or \"-\"");
  if (s.KindAt(index + 1) != ScriptKind::Function) s.ThrowArgError(index + 1, "function");
  if (!ScriptCallbackAllowed(kEventListenerType))
    throw std::runtime_error(s.CallbackRefusedMessage(index + 1, kEventListenerType));
  std::shared_ptr<ScriptFunction> fn = s.ReadFunction(index + 1);
  if (op == "+")
    event.Add(std::move(fn));
  else
    event.Remove(*fn);
}

}  // namespace quen::engine
