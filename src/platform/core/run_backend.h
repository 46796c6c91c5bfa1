// The backend a run installed for a platform kind (its audio output, its store …): one per run,
// chosen when the run starts (platform/backends), found by the kind's own Current() and Find().
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/core/runtime.h"

namespace quen::engine {

template <class T>
class RunBackend {
 public:
  // Null when there is no run, or the run installed none.
  static T* Find() {
    Runtime* run = Runtime::CurrentOrNull();
    auto* slot = run ? run->FindService<Slot>() : nullptr;
    return slot ? slot->backend.get() : nullptr;
  }
  // A logic error when the run installed none: its start-up did not declare the backends' table.
  static T& Current(std::string_view kind) {
    if (T* backend = Find()) return *backend;
    throw std::logic_error("this run has no " + std::string(kind) + " (its start-up declares the backends' types)");
  }
  static void Install(std::shared_ptr<T> backend) { Runtime::Current().Service<Slot>().backend = std::move(backend); }

 private:
  struct Slot {
    std::shared_ptr<T> backend;
  };
};

}  // namespace quen::engine
