// The tween layer: values moved over time along an easing curve — a transform's local position,
// rotation and scale, a graphic's colour or alpha, a canvas group's alpha, or any float through a
// setter. A tween waits its delay, takes its start value from the target then (unless From gave
// one), plays its loops and ends; sequences place tweens and callbacks on one timeline.
//
//   // Fade a graphic's alpha from a to b over t seconds, then call back:
//   tween::Fade(image, b, t)->From(a).OnComplete([] { ... });
//   // Spin once a second, clockwise, forever:
//   tween::LocalRotate(transform, {0, 0, -360}, 1, tween::RotateMode::LocalAxisAdd)
//       ->SetEase(tween::Ease::Linear).SetLoops(-1);
//
// Tweens of a run step once per frame, after LateUpdate (so that a tween made in Start or Update
// moves in that frame, before it is drawn), in the order they were made. They
// follow the tween layer's own time scale over the frame's unscaled time: not the engine's as
// well, so that a game speed set on both (MainController.SetGameSpeed) is not applied twice. A
// time scale of 0 freezes every tween. A tween whose target is destroyed ends quietly: no
// callback, no error. A callback that fails is logged and ends its tween.
//
// Tweens are owned by the run; the handle keeps the object, not the tween's life: a finished
// tween's handle answers IsActive() false and its controls do nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/world.h"
#include "platform/tween/ease.h"

namespace quen::engine::UI {
class Graphic;
class CanvasGroup;
}  // namespace quen::engine::UI

namespace quen::engine::tween {

// How a tween with several loops plays them: each from the start again; forward then backward
// (an even number of loops ends where it began); or each going on from where the last ended.
enum class LoopType : int { Restart = 0, Yoyo = 1, Incremental = 2 };

// How a rotation reaches its angles: the short way round (no axis turns more than 180 degrees);
// through every degree between the two sets of angles; or by the angles given, about the local
// axes, on top of the rotation it starts from.
enum class RotateMode : int { Fast = 0, FastBeyond360 = 1, LocalAxisAdd = 2 };

class Tween;
class Sequence;
using TweenPtr = std::shared_ptr<Tween>;
using SequencePtr = std::shared_ptr<Sequence>;

class Tween : public Reflected {
  QUEN_REFLECT(Tween)
 public:
  // What the tween moves.
  enum class Property : uint8_t { LocalPosition, LocalRotation, LocalScale, Color, Alpha, GroupAlpha, Float, Sequence, Delay };
  // The kind of value it moves (what From takes).
  enum class ValueKind : uint8_t { None, Float, Vector3, Color };

  Tween(Property property, float duration);
  ~Tween() override;

  // Settings. They may be changed until the tween starts (the end of its delay); start values
  // are read then. Each returns the tween, for chaining.
  Tween& SetEase(Ease ease);
  Tween& SetDelay(float seconds);
  // loops < 0: endless; 0 counts as 1.
  Tween& SetLoops(int loops, LoopType type = LoopType::Restart);
  // The end value given is added to the start value.
  Tween& SetRelative(bool relative = true);
  // What Kill(target) finds it by; its destruction ends the tween (a float tween has none of its
  // own).
  Tween& SetTarget(Object* target);
  // The start value, instead of the target's value when the tween starts.
  Tween& From(float value);
  Tween& From(Vector3 value);
  Tween& From(Color value);
  Tween& OnStart(std::function<void()> callback);
  // After every step, once the new value is set.
  Tween& OnUpdate(std::function<void()> callback);
  // Once, when the last loop ends (or Complete is asked for).
  Tween& OnComplete(std::function<void()> callback);

  // Control (a tween inside a sequence follows the sequence: these act on the sequence's own).
  void Pause() { h_.paused = true; }
  void Play() { h_.paused = false; }
  // To the end at once (an endless tween: the end of its present loop), then OnComplete.
  void Complete();
  // Ends the tween; with `complete`, it first goes to its end as Complete does.
  void Kill(bool complete = false);

  // State.
  bool IsActive() const { return h_.state == State::Waiting || h_.state == State::Running; }
  bool IsPlaying() const { return h_.state == State::Running && !h_.paused; }
  bool IsComplete() const { return h_.state == State::Complete; }
  bool IsKilled() const { return h_.state == State::Killed; }
  bool started() const { return started_; }
  float duration() const { return static_cast<float>(duration_); }
  float delay() const { return delay_; }
  int loops() const { return loops_; }
  LoopType loopType() const { return loop_type_; }
  Ease ease() const { return h_.ease; }
  int completedLoops() const { return static_cast<int>(completed_loops_); }
  // Seconds played since the delay ended.
  double elapsed() const { return loop_start_ + h_.local; }
  Object* target() const { return h_.target; }
  Property property() const { return h_.property; }
  ValueKind valueKind() const;
  bool inSequence() const { return h_.in_sequence; }
  // "LocalPosition tween of Coin (0.5 s)": for messages.
  std::string Describe() const;

  // Used by the run's tween system and sequences.
  // One step of a tween that is not in a sequence; false once it has ended.
  bool Advance(double seconds);

  // Drops what the tween holds (callbacks, setter, target) once it has ended, so that a script
  // callback holding the tween's own handle forms no cycle that outlives it.
  void Release();
  // Whether Kill(target) means this tween.
  bool Targets(const Object* target) const;

 protected:
  enum class State : uint8_t { Waiting, Running, Complete, Killed };
  friend class Sequence;
  friend class TweenSystem;
  friend TweenPtr To(std::function<void(float)>, float, float, float);
  friend TweenPtr DelayedCall(float, std::function<void()>);

  // A step of a running tween that stays within the loop it plays (most steps of most tweens);
  // false when the step needs Advance instead. Its target is looked at only when `look` (objects
  // were destroyed since the last step).
  bool StepWithinLoop(double seconds, bool look);
  // Asks memory for the value the tween writes (the step does, ahead of reaching it).
  void PrefetchValue() const;
  // Reads the start values and raises OnStart; false when the tween ended instead.
  bool Begin();
  // Sets the values at `position` seconds into the tween (its delay excluded), raises OnUpdate
  // and, on reaching the end, OnComplete.
  void Render(double position);
  void RenderHere(double position);  // the same, inline in the step
  // Where `position` falls: which loop, how far into it, whether it is the end.
  void Locate(double position, int64_t& loop, double& local, bool& done) const;
  // Length of all its loops (an endless tween: one loop).
  double PlayLength() const;
  bool TargetAlive() const { return !h_.held || !h_.target->IsDestroyed(); }
  // Runs a callback; a failure is logged and ends the tween. False when the tween has ended.
  bool Call(const std::shared_ptr<const std::function<void()>>& callback, const char* which);
  void EndQuietly() { h_.state = State::Killed; }
  // The values at `local` seconds into loop `loop` (a sequence: its items).
  void RenderTimeline(double local, int64_t loop, bool forward);

  // Sets the value `eased` of the way from the loop's start to its end.
  void Apply(float eased);
  // Places the loop's start and end, and the direction it goes.
  void EnterLoop(int64_t loop);
  void CaptureStart();

  // What every step of a running tween reads, in one cache line of its own: the step is then a
  // walk over one line per tween (and the target's value).
  struct alignas(64) Hot {
    State state = State::Waiting;
    Property property;
    Ease ease = Ease::OutQuad;
    bool paused = false, in_sequence = false;
    bool forward = true;      // the loop being played goes forward (a yoyo's odd loops go back)
    bool has_update = false;  // OnUpdate is set
    bool held = false;        // there is a target whose destruction ends the tween
    double local = 0;         // seconds into the loop being played
    float inv_duration = 0;   // 1 / duration; 0 for none
    Object* target = nullptr; // not owned: `hold_` keeps its memory, so that its end can be seen
    float start[4]{}, end[4]{};  // the loop's (an incremental loop's move on by whole changes)
  };
  Hot h_;

  bool started_ = false, relative_ = false, has_from_ = false;
  RotateMode rotate_mode_ = RotateMode::Fast;
  LoopType loop_type_ = LoopType::Restart;
  int loops_ = 1;
  float delay_ = 0;
  double duration_;
  double waited_ = 0;      // of the delay
  double loop_start_ = 0;  // where the loop being played began, since the delay ended
  int64_t loop_ = 0;       // the loop being played
  int64_t completed_loops_ = 0;
  float first_[4]{}, last_[4]{};  // start and end of the first loop
  float from_[4]{};               // the start asked for
  Quaternion base_;               // the rotation a LocalAxisAdd rotation starts from
  std::shared_ptr<Reflected> hold_;
  std::function<void(float)> setter_;
  // Shared, so that a callback running can replace itself.
  std::shared_ptr<const std::function<void()>> on_update_, on_complete_, on_start_;

 public:
  // For the functions that make tweens: the target, the values it moves to, the rotation's way.
  void Aim(Object* target, const float* end, int count);
  void set_rotateMode(RotateMode mode) { rotate_mode_ = mode; }
};

// A timeline of tweens and callbacks, itself a tween: it has a delay, loops (an incremental
// sequence plays as a restarting one), an ease over its whole time and callbacks of its own.
// Items are placed before it starts; a tween placed in a sequence is played by it alone.
class Sequence : public Tween {
  QUEN_REFLECT(Sequence)
 public:
  Sequence();
  // At the end of the timeline; at the start of the item placed last; at a time.
  Sequence& Append(const TweenPtr& tween);
  Sequence& Join(const TweenPtr& tween);
  Sequence& Insert(float at, const TweenPtr& tween);
  // Time with nothing in it at the end.
  Sequence& AppendInterval(float seconds);
  Sequence& AppendCallback(std::function<void()> callback);
  Sequence& InsertCallback(float at, std::function<void()> callback);
  size_t itemCount() const { return items_.size(); }
  // Whether the tween is one of its items, or an item of one of them.
  bool Contains(const Tween* tween) const;

  void ReleaseItems();
  bool KillTargeting(const Object* target, bool complete, int& killed);

 private:
  struct Item {
    double at;
    TweenPtr tween;
    std::function<void()> callback;
  };
  friend class Tween;
  void Place(double at, const TweenPtr& tween, const char* how);
  void CheckOpen(const char* how) const;
  void RenderItems(double local, int64_t loop, bool forward);
  void RenderChild(Tween& child, double position);
  // Raises the callbacks whose times lie between `from` and `to` (the start included or not),
  // in the order the play meets them; false when the sequence ended meanwhile.
  bool CrossCallbacks(double from, double to, bool include_from);
  std::vector<Item> items_;
  double last_at_ = 0;
  bool rendered_ = false;
  double last_time_ = 0;
  int64_t last_loop_ = 0;
};

// An std::invalid_argument naming `what` unless `seconds` is a number, 0 or more.
void CheckSeconds(const char* what, const char* which, double seconds);

// ---- making tweens (each starts playing at once: its first step is the frame's next tween step)

TweenPtr LocalMove(Transform* transform, Vector3 to, float seconds);
TweenPtr LocalRotate(Transform* transform, Vector3 euler, float seconds, RotateMode mode = RotateMode::Fast);
TweenPtr LocalScale(Transform* transform, Vector3 to, float seconds);
TweenPtr ColorTo(UI::Graphic* graphic, Color to, float seconds);
TweenPtr Fade(UI::Graphic* graphic, float alpha, float seconds);
TweenPtr Fade(UI::CanvasGroup* group, float alpha, float seconds);
// A float through a setter, from `from` to `to`.
TweenPtr To(std::function<void(float)> setter, float from, float to, float seconds);
// A callback after a time (which the time scale governs like any tween's).
TweenPtr DelayedCall(float seconds, std::function<void()> callback);
SequencePtr MakeSequence();

// Ends every tween of the target (or of its scene object's components, when it is a scene
// object), first going to their ends with `complete`. Returns how many ended.
int Kill(const Object* target, bool complete = false);
int KillAll(bool complete = false);
// Tweens of the run still playing or waiting (those inside sequences not counted).
int ActiveCount();

// The run's time scale of every tween: negative or not a number counts as 0.
float TimeScale();
void SetTimeScale(float scale);

// The run's tweens, stepped once per frame.
class TweenSystem {
 public:
  static TweenSystem& Current();
  void Add(TweenPtr tween);
  // One frame of `seconds` unscaled time.
  void Step(double seconds);
  int Kill(const Object* target, bool complete);
  int KillAll(bool complete);
  int ActiveCount() const;
  float timeScale = 1;

 private:
  // Every tween and sequence not inside a sequence, in the order they were made; those made
  // during a step wait in `added_` until it ends.
  std::vector<TweenPtr> All() const;
  std::vector<TweenPtr> tweens_, added_;
  bool stepping_ = false;
  FrameStartHook hook_{FrameStartHook::AfterUpdate{}};
  int64_t seen_destructions_ = -1;
};

}  // namespace quen::engine::tween
