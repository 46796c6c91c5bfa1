// A run of the shell: the world and its tasks and clocks, framework settings, the settings store,
// the application facts, built-in resources and packed data, and the per-run services of the
// layers above (the Lua environment, the resource and UI modules, the managers' instances).
//
// `quen exec`, `quen run`, `quen bots` and each test make one and drop it; nothing of a run
// outlives its runtime. Several runtimes may exist in one process (a game client beside a
// scripted client); one is current at a time on the main thread, and the class-level accessors
// (World::Get(), Prefs::Global(), a manager's Instance) answer from it. Frames run with their
// runtime current.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quen::framework {
class Config;
}

namespace quen::engine {

class World;
class Prefs;

class Runtime {
 public:
  // A fresh run. It becomes current when no other runtime is.
  Runtime();
  // Destroys the scene (every object, survivors included), then the services in the reverse order
  // of their creation, with this runtime current; then the previous runtime is current again.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static Runtime* CurrentOrNull() { return current_.load(std::memory_order_relaxed); }
  // The current runtime; a logic error when there is none (code that needs a run ran outside one).
  static Runtime& Current() {
    Runtime* r = CurrentOrNull();
    if (!r) [[unlikely]]
      ThrowNoRuntime();
    return *r;
  }
  void MakeCurrent();
  bool IsCurrent() const { return CurrentOrNull() == this; }

  // Makes a runtime current for a block and restores the previous one after it.
  class Scope {
   public:
    explicit Scope(Runtime& runtime);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Runtime* previous_;
  };

  World& world() { return *world_; }
  framework::Config& config() { return *config_; }
  Prefs& prefs() { return *prefs_; }

  // A per-run service of type T, made (default-constructed) on first use and owned by the run.
  template <class T>
  T& Service() {
    size_t slot = SlotOf<T>();
    if (slot >= services_.size() || !services_[slot].object) [[unlikely]]
      Make<T>(slot);
    return *static_cast<T*>(services_[slot].object);
  }
  // The same, shared: for holders that must keep it past the run's own references.
  template <class T>
  std::shared_ptr<T> SharedService() {
    T& service = Service<T>();
    return std::shared_ptr<T>(services_[SlotOf<T>()].owner, &service);
  }
  // The service when it has been made, else null.
  template <class T>
  T* FindService() {
    size_t slot = SlotOf<T>();
    return slot < services_.size() ? static_cast<T*>(services_[slot].object) : nullptr;
  }
  // Puts a service in place (replacing one made before: that one is destroyed now).
  template <class T>
  T& Install(std::shared_ptr<T> service) {
    T* raw = service.get();
    Put(SlotOf<T>(), std::shared_ptr<void>(std::move(service)), raw);
    return *raw;
  }
  template <class T>
  void Remove() {
    Put(SlotOf<T>(), nullptr, nullptr);
  }

  // The instance a class names as its own for the run (a manager component's `Instance`): not
  // owned, cleared by the instance itself when it goes.
  template <class T>
  T*& InstanceOf() {
    size_t slot = SlotOf<T>();
    if (slot >= instances_.size()) instances_.resize(slot + 1, nullptr);
    return reinterpret_cast<T*&>(instances_[slot]);
  }
  // The current runtime's instance of T, or null when there is no runtime or no instance.
  template <class T>
  static T* CurrentInstance() {
    Runtime* r = CurrentOrNull();
    return r ? r->InstanceOf<T>() : nullptr;
  }

  // The run's value of a class-wide field (see RunLocal), keyed by the field's address.
  template <class T>
  T& Local(const void* field, const T& initial) {
    auto it = locals_.find(field);
    if (it == locals_.end()) [[unlikely]] {
      it = locals_.emplace(field, std::make_shared<T>(initial)).first;
      locals_order_.push_back(field);
    }
    return *static_cast<T*>(it->second.get());
  }

 private:
  struct ServiceEntry {
    std::shared_ptr<void> owner;
    void* object = nullptr;
  };
  // One slot number per type, the same in every runtime.
  template <class T>
  static size_t SlotOf() {
    static const size_t slot = NextSlot();
    return slot;
  }
  static size_t NextSlot();
  [[noreturn]] static void ThrowNoRuntime();
  [[noreturn]] static void ThrowReentrant();
  template <class T>
  void Make(size_t slot) {
    // A service whose making asks for itself would be made twice.
    if (slot < making_.size() && making_[slot]) ThrowReentrant();
    if (slot >= making_.size()) making_.resize(slot + 1, false);
    making_[slot] = true;
    std::shared_ptr<T> made;
    try {
      made = std::make_shared<T>();
    } catch (...) {
      making_[slot] = false;
      throw;
    }
    making_[slot] = false;
    Install<T>(std::move(made));
  }
  void Put(size_t slot, std::shared_ptr<void> owner, void* object);

  // Runtimes alive, in creation order; the current one is always among them.
  static inline std::vector<Runtime*> live_;
  static inline std::atomic<Runtime*> current_{nullptr};
  static void SetCurrent(Runtime* runtime);
  std::unique_ptr<framework::Config> config_;
  std::unique_ptr<Prefs> prefs_;
  std::unique_ptr<World> world_;
  std::vector<ServiceEntry> services_;
  std::vector<size_t> creation_order_;
  std::vector<bool> making_;
  std::vector<void*> instances_;
  std::unordered_map<const void*, std::shared_ptr<void>> locals_;
  std::vector<const void*> locals_order_;
  void DropLocals();
};

// A class-wide field whose value belongs to the run: every runtime starts from the initial value
// and keeps its own. It reads and writes like the value itself:
//   static inline RunLocal<bool> CacheMode{true};   ...   if (CacheMode) CacheMode = false;
template <class T>
class RunLocal {
 public:
  RunLocal(T initial = T{}) : initial_(std::move(initial)) {}  // NOLINT: reads as a plain field
  RunLocal(const RunLocal&) = delete;
  RunLocal& operator=(const RunLocal&) = delete;

  T& get() const { return Runtime::Current().Local<T>(this, initial_); }
  operator T&() const { return get(); }  // NOLINT: reads as a plain field
  template <class U>
  RunLocal& operator=(U&& value) {
    get() = std::forward<U>(value);
    return *this;
  }
  // For a pointer field, the pointer itself; else the value.
  decltype(auto) operator->() const {
    if constexpr (std::is_pointer_v<T>)
      return get();
    else
      return &get();
  }
  const T& initial() const { return initial_; }
  template <class U>
  friend bool operator==(const RunLocal& a, const U& b) {
    return a.get() == b;
  }

 private:
  T initial_;
};

template <class T>
struct IsRunLocal : std::false_type {};
template <class T>
struct IsRunLocal<RunLocal<T>> : std::true_type {
  using Value = T;
};

}  // namespace quen::engine
