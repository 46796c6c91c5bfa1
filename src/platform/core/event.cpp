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

std::shared_ptr<ScriptFunction> ReadEventOperation(ScriptStack& s, int index, bool& add, const std::string& listener_type) {
  std::string_view op;
  if (s.ReadString(index, op) != ScriptKind::String || (op != "+" && op != "-")) s.ThrowArgError(index, "\"+\" or \"-\"");
  if (s.KindAt(index + 1) != ScriptKind::Function) s.ThrowArgError(index + 1, "function");
  if (!ScriptCallbackAllowed(listener_type))
    throw std::runtime_error(s.CallbackRefusedMessage(index + 1, listener_type));
  add = op == "+";
  return s.ReadFunction(index + 1);
}

}  // namespace quen::engine
