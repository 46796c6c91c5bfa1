// Where a run keeps the backend it chose for a platform kind. The choice itself is made in one
// place (platform/backends); the kind's interface reads it back through here:
//
//   class ZipBackend { public: static ZipBackend& Current() { return BackendSlot<ZipBackend>::Current("zip"); } };
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/core/runtime.h"

namespace quen::engine {

template <class Backend>
struct BackendSlot {
  std::shared_ptr<Backend> backend;

  static Backend* Find() {
    Runtime* run = Runtime::CurrentOrNull();
    auto* slot = run ? run->FindService<BackendSlot>() : nullptr;
    return slot ? slot->backend.get() : nullptr;
  }
  static Backend& Current(const char* kind) {
    if (Backend* b = Find()) return *b;
    throw std::logic_error(std::string("this run has no ") + kind +
                           " backend (its start-up declares the backends' types)");
  }
  static void Install(std::shared_ptr<Backend> backend) {
    Runtime::Current().Service<BackendSlot>().backend = std::move(backend);
  }
};

}  // namespace quen::engine
