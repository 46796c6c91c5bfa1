// The world: the live scene objects, the frame loop over them, and the clocks.
//
// A frame runs: input → pending Start calls → Update → resumable-task steps → LateUpdate →
// after-update hooks (tweens) → render → end-of-frame tasks → deferred destroys.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"

namespace quen::engine {

class TaskScheduler;

// A world's frame timing.
struct Clock {
  double deltaTime = 0;  // scaled seconds of the last frame
  double unscaledDeltaTime = 0;
  double time = 0;  // scaled seconds since start-up, at the frame's start
  double unscaledTime = 0;
  double timeScale = 1;
  int64_t frameCount = 0;
  double maximumDeltaTime = 1.0 / 3;  // a stalled real frame counts at most this much
};

// The current run's frame timing, read by everything (the scripts see it as CS.Engine.Time).
struct Time {
  static double deltaTime();
  static double unscaledDeltaTime();
  static double time();
  static double unscaledTime();
  static double timeScale();
  static void SetTimeScale(double scale);  // negative counts as 0
  static int64_t frameCount();
  static double maximumDeltaTime();
  static double realtimeSinceStartup();  // wall clock, always running
};

enum class ClockMode {
  Virtual,  // fixed step per frame, as fast as the machine runs: headless, tests, bots
  Real,     // wall clock, paced to the target frame rate: a window
};

class World {
 public:
  static World& Get();

  // Clocks.
  void SetClock(ClockMode mode, double virtual_step = 1.0 / 60);
  ClockMode clock() const { return clock_; }
  double virtualStep() const { return virtual_step_; }

  // Runs one frame.
  void RunFrame();
  // Runs frames until a quit is requested or max_frames (if > 0) have run. Returns the frames run.
  int64_t Run(int64_t max_frames = 0);
  bool quitRequested() const;
  void RequestQuit() { quit_requested_ = true; }
  // Optional outside sources: an application-level quit flag, the target frame rate.
  std::function<bool()> quit_source;
  std::function<int()> target_frame_rate;

  // The application lost or regained focus, was paused or resumed: every live behaviour hears it.
  void SetPaused(bool paused);
  void SetFocused(bool focused);
  bool paused() const { return paused_; }

  // Scene objects.
  const std::vector<std::shared_ptr<GameObject>>& roots() const { return roots_; }
  // Destroys every root not marked to survive a scene change.
  void UnloadScene();
  // Destroys everything, survivors included (tests; the end of a run).
  void Clear();

  // Hooks run at fixed points of each frame by subsystems that are not components
  // (web requests, rendering).
  using Hook = std::function<void()>;
  int AddFrameStartHook(Hook hook);
  // Before the frame's key state is taken: what feeds input (the window's events).
  int AddInputHook(Hook hook);
  // After LateUpdate, before rendering: what moves values for the frame's picture (tweens).
  int AddAfterUpdateHook(Hook hook);
  int AddRenderHook(Hook hook);
  void RemoveHook(int id);

  TaskScheduler& tasks() { return *tasks_; }
  // Objects destroyed so far: code that holds many objects looks at them again only when this
  // has changed (the tween layer, every frame).
  int64_t destructions() const { return destructions_; }
  Clock& clock_state() { return clock_state_; }

  // --- used by the object model ---
  void AddRoot(std::shared_ptr<GameObject> go);
  std::shared_ptr<GameObject> TakeRoot(GameObject* go);
  void RegisterLive(Behaviour* b);
  void UnregisterLive(Behaviour* b);
  void QueueDestroy(Object* o);
  void DestroyNow(Object* o);

 private:
  friend class Runtime;
  World();
 public:
  ~World();

 private:
  void RunStarts();
  void RunUpdates();
  void RunLateUpdates();
  void FlushDestroys();
  void DestroyGameObject(GameObject* go);
  void MarkDestroyed(Reflected* r);
  void AdvanceClock();
  void PaceFrame();

  std::vector<std::shared_ptr<GameObject>> roots_;
  // Behaviours that are enabled on active objects, in the order they became live. Entries are
  // nulled when they leave and compacted between frames, so a list walk tolerates changes.
  std::vector<Behaviour*> live_;
  std::vector<Behaviour*> pending_start_;
  bool live_dirty_ = false;
  std::vector<std::shared_ptr<Reflected>> destroy_queue_;
  std::unique_ptr<TaskScheduler> tasks_;

  struct HookEntry { int id; int kind; Hook hook; };
  std::vector<HookEntry> hooks_;
  int next_hook_ = 1;

  Clock clock_state_;
  ClockMode clock_ = ClockMode::Virtual;
  double virtual_step_ = 1.0 / 60;
  std::chrono::steady_clock::time_point last_frame_;
  bool first_frame_ = true;
  bool quit_requested_ = false;
  bool paused_ = false;
  bool focused_ = true;
  int64_t destructions_ = 0;
};

// A frame-start hook of a subsystem that is not a component (web requests, HTTP exchanges, the
// analytics queue). Ensure puts it in place whenever the world has none of it: at first, and
// again after the world's hooks were dropped (World::Clear). The hook's closure holds the token
// whose expiry tells that.
class FrameStartHook {
 public:
  FrameStartHook() = default;
  // The same hook after LateUpdate instead (World::AddAfterUpdateHook).
  struct AfterUpdate {};
  explicit FrameStartHook(AfterUpdate) : after_update_(true) {}
  void Ensure(const std::function<void()>& step);

 private:
  std::weak_ptr<void> token_;
  bool after_update_ = false;
};

}  // namespace quen::engine
