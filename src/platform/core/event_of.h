// Events that pass values to their listeners: obj:Name("+", fn) / ("-", fn) as for the
// argument-less Event (ScriptEventOperation serves both), and each listener is called with the raised values (a store product and a
// failure reason, say). A listener's error stops the raise and reaches the raiser.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/script_convert.h"

namespace quen::engine {

template <class... A>
class EventOf {
 public:
  int Add(std::function<void(A...)> fn) {
    listeners_.push_back({next_id_, nullptr, std::move(fn)});
    return next_id_++;
  }
  void Add(std::shared_ptr<ScriptFunction> fn) {
    if (fn) listeners_.push_back({next_id_++, std::move(fn), {}});
  }
  void Remove(int id) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id; });
  }
  // Like a delegate: removes the last subscription of the same function.
  void Remove(const ScriptFunction& fn) {
    for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it)
      if (it->script && it->script->SameAs(fn)) {
        listeners_.erase(std::next(it).base());
        return;
      }
  }
  void Clear() { listeners_.clear(); }
  size_t Count() const { return listeners_.size(); }
  // Its listeners as the script reference shows them: functions of the values it passes.
  // (Subscribing is admitted by kEventListenerType, as for every event.)
  static std::string ListenerSignature() { return ScriptConvert<std::function<void(A...)>>::Name(); }

  void Invoke(const A&... args) {
    // A listener may add or remove listeners; this raise goes to those there when it began.
    auto snapshot = listeners_;
    for (auto& l : snapshot) {
      if (l.native) {
        l.native(args...);
      } else {
        l.script->Call(
            [&](ScriptStack& s) {
              (PushScript(s, args), ...);
              return static_cast<int>(sizeof...(A));
            },
            [](ScriptStack&, int, int) {});
      }
    }
  }
  void operator()(const A&... args) { Invoke(args...); }

 private:
  struct Listener {
    int id;
    std::shared_ptr<ScriptFunction> script;
    std::function<void(A...)> native;
  };
  std::vector<Listener> listeners_;
  int next_id_ = 1;
};

}  // namespace quen::engine
