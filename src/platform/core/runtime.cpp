#include "platform/core/runtime.h"

#include <algorithm>

#include "platform/base/config.h"
#include "platform/core/prefs.h"
#include "platform/core/world.h"

namespace quen::engine {

size_t Runtime::NextSlot() {
  static std::atomic<size_t> next{0};
  return next++;
}

void Runtime::ThrowNoRuntime() {
  throw std::logic_error("no runtime is current: this needs a run (create an engine::Runtime first)");
}

void Runtime::ThrowReentrant() {
  throw std::logic_error("a run's service asked for itself while it was being made");
}

void Runtime::SetCurrent(Runtime* runtime) {
  current_.store(runtime, std::memory_order_relaxed);
  framework::Config::SetCurrent(runtime ? runtime->config_.get() : nullptr);
}

Runtime::Runtime() : config_(std::make_unique<framework::Config>()), prefs_(std::make_unique<Prefs>()) {
  live_.push_back(this);
  Runtime* before = CurrentOrNull();
  SetCurrent(this);  // the world's making may reach for the run (its clocks, its settings)
  world_.reset(new World());
  SetCurrent(before ? before : this);
}

Runtime::~Runtime() {
  Runtime* before = CurrentOrNull();
  SetCurrent(this);
  world_->Clear();
  DropLocals();
  // Services go newest first: a later service may hold on to an earlier one (a window module to
  // the Lua environment), never the other way round.
  // A destructor may make a service again (a loader released into a table already gone): it
  // joins the list and goes too.
  while (!creation_order_.empty()) {
    size_t slot = creation_order_.back();
    creation_order_.pop_back();
    ServiceEntry& e = services_[slot];
    std::shared_ptr<void> owner = std::move(e.owner);
    e.object = nullptr;
    owner.reset();
  }
  world_.reset();
  prefs_.reset();
  std::erase(live_, this);
  if (before != this && before)
    SetCurrent(before);
  else
    SetCurrent(live_.empty() ? nullptr : live_.back());
}

// Newest first, one at a time, so that a destructor that reads another field (or makes one
// again) finds the table consistent.
void Runtime::DropLocals() {
  while (!locals_order_.empty()) {
    const void* key = locals_order_.back();
    locals_order_.pop_back();
    auto it = locals_.find(key);
    if (it == locals_.end()) continue;
    std::shared_ptr<void> value = std::move(it->second);
    locals_.erase(it);
    value.reset();
  }
}

void Runtime::MakeCurrent() { SetCurrent(this); }

Runtime::Scope::Scope(Runtime& runtime) : previous_(CurrentOrNull()) { SetCurrent(&runtime); }

Runtime::Scope::~Scope() {
  // The previous runtime may have gone meanwhile.
  SetCurrent(previous_ && std::ranges::count(live_, previous_) ? previous_ : nullptr);
}

void Runtime::Put(size_t slot, std::shared_ptr<void> owner, void* object) {
  if (slot >= services_.size()) services_.resize(slot + 1);
  std::shared_ptr<void> old = std::move(services_[slot].owner);
  std::erase(creation_order_, slot);
  services_[slot].owner = std::move(owner);
  services_[slot].object = object;
  if (object) creation_order_.push_back(slot);
  old.reset();  // after the slot is consistent: the old service's destructor may look around
}

}  // namespace quen::engine
