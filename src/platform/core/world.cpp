#include "platform/core/world.h"

#include <algorithm>
#include <thread>

#include "platform/core/application.h"
#include "platform/core/failures.h"
#include "platform/core/runtime.h"
#include "platform/core/task.h"
#include "platform/base/log.h"

namespace quen::engine {
namespace {

const auto g_startup = std::chrono::steady_clock::now();

// Engine-invoked callbacks: a failure is reported and loses only that call.
template <class F>
void Guarded(const char* moment, Behaviour* b, F&& f) {
  UncaughtErrors::Guard([&] { return MomentName(moment, *b); }, f);
}

enum HookKind { kFrameStart = 0, kRender = 1, kInput = 2, kAfterUpdate = 3 };

}  // namespace

double Time::deltaTime() { return World::Get().clock_state().deltaTime; }
double Time::unscaledDeltaTime() { return World::Get().clock_state().unscaledDeltaTime; }
double Time::time() { return World::Get().clock_state().time; }
double Time::unscaledTime() { return World::Get().clock_state().unscaledTime; }
double Time::timeScale() { return World::Get().clock_state().timeScale; }
void Time::SetTimeScale(double scale) { World::Get().clock_state().timeScale = scale < 0 ? 0 : scale; }
int64_t Time::frameCount() { return World::Get().clock_state().frameCount; }
double Time::maximumDeltaTime() { return World::Get().clock_state().maximumDeltaTime; }

double Time::realtimeSinceStartup() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_startup).count();
}

World& World::Get() { return Runtime::Current().world(); }

World::World() : tasks_(std::make_unique<TaskScheduler>()) {
  TaskScheduler::current = tasks_.get();
  quit_source = [] { return Application::QuitRequested(); };
  target_frame_rate = [] { return Application::targetFrameRate(); };
}

World::~World() = default;

void World::SetClock(ClockMode mode, double virtual_step) {
  clock_ = mode;
  if (virtual_step > 0) virtual_step_ = virtual_step;
  first_frame_ = true;
}

int World::AddFrameStartHook(Hook hook) {
  hooks_.push_back({next_hook_, kFrameStart, std::move(hook)});
  return next_hook_++;
}

int World::AddInputHook(Hook hook) {
  hooks_.push_back({next_hook_, kInput, std::move(hook)});
  return next_hook_++;
}

int World::AddAfterUpdateHook(Hook hook) {
  hooks_.push_back({next_hook_, kAfterUpdate, std::move(hook)});
  return next_hook_++;
}

int World::AddRenderHook(Hook hook) {
  hooks_.push_back({next_hook_, kRender, std::move(hook)});
  return next_hook_++;
}

void World::RemoveHook(int id) {
  std::erase_if(hooks_, [&](const HookEntry& h) { return h.id == id; });
}

void World::AdvanceClock() {
  double unscaled = virtual_step_;
  if (clock_ == ClockMode::Real) {
    auto now = std::chrono::steady_clock::now();
    unscaled = first_frame_ ? virtual_step_ : std::chrono::duration<double>(now - last_frame_).count();
    unscaled = std::min(unscaled, clock_state_.maximumDeltaTime);
    last_frame_ = now;
  }
  first_frame_ = false;
  Clock& c = clock_state_;
  c.unscaledDeltaTime = unscaled;
  c.deltaTime = unscaled * c.timeScale;
  c.unscaledTime += unscaled;
  c.time += c.deltaTime;
  ++c.frameCount;
}

void World::PaceFrame() {
  if (clock_ != ClockMode::Real) return;
  int rate = target_frame_rate ? target_frame_rate() : 60;
  if (rate <= 0) return;
  auto budget = std::chrono::duration<double>(1.0 / rate);
  auto next = last_frame_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget);
  std::this_thread::sleep_until(next);
}

void World::RunFrame() {
  AdvanceClock();
  for (size_t i = 0; i < hooks_.size(); ++i)
    if (hooks_[i].kind == kInput) hooks_[i].hook();
  Input::BeginFrame();
  for (size_t i = 0; i < hooks_.size(); ++i)
    if (hooks_[i].kind == kFrameStart) hooks_[i].hook();
  RunStarts();
  RunUpdates();
  tasks_->Step(false);
  RunLateUpdates();
  for (size_t i = 0; i < hooks_.size(); ++i)
    if (hooks_[i].kind == kAfterUpdate) hooks_[i].hook();
  for (size_t i = 0; i < hooks_.size(); ++i)
    if (hooks_[i].kind == kRender) hooks_[i].hook();
  tasks_->Step(true);
  FlushDestroys();
  if (live_dirty_) {
    std::erase(live_, nullptr);
    for (size_t i = 0; i < live_.size(); ++i) live_[i]->live_index_ = i;
    live_dirty_ = false;
  }
}

int64_t World::Run(int64_t max_frames) {
  int64_t frames = 0;
  while (!quitRequested() && (max_frames <= 0 || frames < max_frames)) {
    RunFrame();
    ++frames;
    PaceFrame();
  }
  return frames;
}

bool World::quitRequested() const { return quit_requested_ || (quit_source && quit_source()); }

void World::SetPaused(bool paused) {
  if (paused_ == paused) return;
  paused_ = paused;
  auto live = live_;
  for (Behaviour* b : live)
    if (b && b->live_) Guarded("OnApplicationPause", b, [&] { b->OnApplicationPause(paused); });
}

void World::SetFocused(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  auto live = live_;
  for (Behaviour* b : live)
    if (b && b->live_) Guarded("OnApplicationFocus", b, [&] { b->OnApplicationFocus(focused); });
}

void World::RunStarts() {
  // Start calls may enable more behaviours; those start next frame, before their first Update.
  auto pending = std::move(pending_start_);
  pending_start_.clear();
  for (Behaviour* b : pending) {
    if (!b || b->started_) continue;
    if (!b->live_) continue;  // disabled before it started: it starts when enabled again
    b->started_ = true;
    Guarded("Start", b, [&] { b->Start(); });
  }
}

void World::RunUpdates() {
  size_t n = live_.size();
  for (size_t i = 0; i < n; ++i) {
    Behaviour* b = live_[i];
    if (b && b->live_ && b->started_) Guarded("Update", b, [&] { b->Update(); });
  }
}

void World::RunLateUpdates() {
  size_t n = live_.size();
  for (size_t i = 0; i < n; ++i) {
    Behaviour* b = live_[i];
    if (b && b->live_ && b->started_) Guarded("LateUpdate", b, [&] { b->LateUpdate(); });
  }
}

void World::RegisterLive(Behaviour* b) {
  b->live_index_ = live_.size();
  live_.push_back(b);
  if (!b->started_) pending_start_.push_back(b);
}

void World::UnregisterLive(Behaviour* b) {
  if (b->live_index_ < live_.size() && live_[b->live_index_] == b) {
    live_[b->live_index_] = nullptr;
    live_dirty_ = true;
  }
  // Only a behaviour that never started can be waiting for its Start.
  if (!b->started_) std::replace(pending_start_.begin(), pending_start_.end(), b, static_cast<Behaviour*>(nullptr));
}

void World::AddRoot(std::shared_ptr<GameObject> go) { roots_.push_back(std::move(go)); }

std::shared_ptr<GameObject> World::TakeRoot(GameObject* go) {
  auto it = std::find_if(roots_.begin(), roots_.end(), [&](const auto& p) { return p.get() == go; });
  if (it == roots_.end()) return nullptr;
  auto out = *it;
  roots_.erase(it);
  return out;
}

void World::QueueDestroy(Object* o) { destroy_queue_.push_back(o->shared_from_this()); }

void World::FlushDestroys() {
  while (!destroy_queue_.empty()) {
    auto queue = std::move(destroy_queue_);
    destroy_queue_.clear();
    for (auto& r : queue)
      if (!r->IsDestroyed()) DestroyNow(static_cast<Object*>(r.get()));
  }
}

namespace {

void DisableTree(GameObject* go) {
  for (auto& c : go->components())
    if (auto* b = dynamic_cast<Behaviour*>(c.get())) {
      b->StopAllTasks();
    }
}

}  // namespace

void World::DestroyNow(Object* o) {
  if (!o || o->IsDestroyed()) return;
  auto keep = o->shared_from_this();
  if (auto* go = dynamic_cast<GameObject*>(o)) {
    DestroyGameObject(go);
    return;
  }
  auto* c = dynamic_cast<Component*>(o);
  if (!c) {
    MarkDestroyed(o);
    return;
  }
  GameObject* go = c->gameObject();
  if (go && c == go->transform()) {
    log::Errorf("Destroying the transform of '{}' is not allowed; destroy the object instead", go->name());
    return;
  }
  if (go) go->DeactivateComponent(c);
  if (auto* b = dynamic_cast<Behaviour*>(c)) tasks_->StopAll(b);
  if (c->awoken_) {
    UncaughtErrors::Guard([&] { return MomentName("OnDestroy", *c); }, [&] { c->OnDestroy(); });
  }
  MarkDestroyed(c);
  if (go) go->RemoveComponent(c, true);
}

void World::DestroyGameObject(GameObject* go) {
  auto keep = go->shared();
  // OnDisable for the whole tree first, then OnDestroy, children before their parent.
  if (go->activeInHierarchy() && !go->awaiting_awake_) go->OnHierarchyActiveChanged(false);
  MarkDestroyed(go);
  std::function<void(GameObject*)> destroy = [&](GameObject* g) {
    auto kids = g->transform()->children();
    for (Transform* t : kids) {
      MarkDestroyed(t->gameObject());
      destroy(t->gameObject());
    }
    DisableTree(g);
    for (auto& c : std::vector<std::shared_ptr<Component>>(g->components())) {
      if (c->awoken_) {
        UncaughtErrors::Guard([&] { return MomentName("OnDestroy", *c); }, [&] { c->OnDestroy(); });
      }
      MarkDestroyed(c.get());
    }
  };
  destroy(go);
  // Detach from the parent or the world; the tree goes when nothing else holds it.
  Transform* t = go->transform();
  if (Transform* p = t->parent()) {
    std::erase(p->children_, t);
    std::erase_if(p->gameObject()->owned_children_, [&](const auto& c) { return c.get() == go; });
    t->parent_ = nullptr;
  } else {
    TakeRoot(go);
  }
}

void World::MarkDestroyed(Reflected* r) {
  r->destroyed_ = true;
  ++destructions_;
}

void World::UnloadScene() {
  auto roots = roots_;
  for (auto& r : roots)
    if (!r->dontDestroyOnLoad()) DestroyNow(r.get());
}

void World::Clear() {
  FlushDestroys();
  auto roots = roots_;
  for (auto& r : roots) DestroyNow(r.get());
  roots_.clear();
  live_.clear();
  pending_start_.clear();
  tasks_->StopAll();
  hooks_.clear();
  quit_requested_ = false;
  Application::ClearQuitRequest();
}

void FrameStartHook::Ensure(const std::function<void()>& step) {
  if (!token_.expired()) return;
  auto token = std::make_shared<char>();
  token_ = token;
  auto hook = [token, step] { step(); };
  if (after_update_)
    World::Get().AddAfterUpdateHook(hook);
  else
    World::Get().AddFrameStartHook(hook);
}

}  // namespace quen::engine
