#include "platform/tween/tween.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/core/runtime.h"
#include "platform/tween/curves.h"
#include "platform/ui/ui_components.h"

namespace quen::engine::tween {
namespace {

// Frame times summed in floating point land just short of an end they should reach: a time
// within this of an end (of a delay, of the last loop) is the end.
constexpr double kEndSlack = 1e-6;
// How many tweens ahead of the one stepped the step asks memory for the values to write (and
// twice as far ahead for the tweens themselves).
constexpr size_t kPrefetchAhead = 8;
// The same within a loop, as a share of it (what the step compares).
constexpr float kLoopEnd = 1.f - 1e-6f;

const char* PropertyName(Tween::Property p) {
  static const char* const names[] = {"LocalPosition", "LocalRotation", "LocalScale", "Color", "Alpha",
                                      "GroupAlpha",    "Float",         "Sequence",   "Delay"};
  return names[static_cast<int>(p)];
}

int ValueCount(Tween::ValueKind kind) {
  switch (kind) {
    case Tween::ValueKind::Float: return 1;
    case Tween::ValueKind::Vector3: return 3;
    case Tween::ValueKind::Color: return 4;
    case Tween::ValueKind::None: break;
  }
  return 0;
}

const char* KindName(Tween::ValueKind kind) {
  switch (kind) {
    case Tween::ValueKind::Float: return "a number";
    case Tween::ValueKind::Vector3: return "a Vector3";
    case Tween::ValueKind::Color: return "a Color";
    case Tween::ValueKind::None: break;
  }
  return "nothing";
}

std::string Values(const float* v, int count) {
  std::string out = "(";
  for (int i = 0; i < count; ++i) out += fmt::format("{}{}", i ? ", " : "", v[i]);
  return out + ")";
}

void CheckValues(const char* what, const char* which, const float* v, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(v[i]))
      throw std::invalid_argument(fmt::format("{}: the {} {} is not a number", what, which, Values(v, count)));
}

// A difference of angles brought into (-180, 180]: the short way round.
float ShortWay(float degrees) {
  float d = std::fmod(degrees, 360.f);
  if (d > 180.f) d -= 360.f;
  if (d <= -180.f) d += 360.f;
  return d;
}

}  // namespace

void CheckSeconds(const char* what, const char* which, double seconds) {
  if (!std::isfinite(seconds) || seconds < 0)
    throw std::invalid_argument(fmt::format("{}: the {} must be a number of seconds, 0 or more (not {})", what, which, seconds));
}

// ---------------------------------------------------------------- settings

Tween::Tween(Property property, float duration) : duration_(duration) {
  CheckSeconds("a tween", "duration", duration);
  h_.property = property;
  // A sequence's is infinite: the step's test of staying within a loop never passes for one,
  // whose items the slow path plays.
  h_.inv_duration = property == Property::Sequence ? std::numeric_limits<float>::infinity()
                    : duration > 0                 ? 1.f / duration
                                                   : 0.f;
}

Tween::~Tween() = default;

Tween::ValueKind Tween::valueKind() const {
  switch (h_.property) {
    case Property::LocalPosition:
    case Property::LocalRotation:
    case Property::LocalScale: return ValueKind::Vector3;
    case Property::Color: return ValueKind::Color;
    case Property::Alpha:
    case Property::GroupAlpha:
    case Property::Float: return ValueKind::Float;
    case Property::Sequence:
    case Property::Delay: break;
  }
  return ValueKind::None;
}

void Tween::Aim(Object* target, const float* end, int count) {
  SetTarget(target);
  CheckValues(PropertyName(h_.property), "end value", end, count);
  std::copy(end, end + count, last_);
}

Tween& Tween::SetEase(Ease ease) {
  if (!IsEase(static_cast<int>(ease)))
    throw std::invalid_argument(fmt::format("SetEase: {} is no easing curve (0 to {})", static_cast<int>(ease), kEaseCount - 1));
  h_.ease = ease;
  return *this;
}

Tween& Tween::SetDelay(float seconds) {
  CheckSeconds("SetDelay", "delay", seconds);
  if (!started_) delay_ = seconds;
  return *this;
}

Tween& Tween::SetLoops(int loops, LoopType type) {
  if (type != LoopType::Restart && type != LoopType::Yoyo && type != LoopType::Incremental)
    throw std::invalid_argument(fmt::format("SetLoops: {} is no loop type (0 Restart, 1 Yoyo, 2 Incremental)", static_cast<int>(type)));
  loops_ = loops < 0 ? -1 : std::max(loops, 1);
  loop_type_ = type;
  return *this;
}

Tween& Tween::SetRelative(bool relative) {
  if (!started_) relative_ = relative;
  return *this;
}

Tween& Tween::SetTarget(Object* target) {
  h_.target = target;
  hold_ = target ? target->weak_from_this().lock() : nullptr;
  h_.held = hold_ != nullptr;
  return *this;
}

namespace {
void SetFrom(Tween& t, Tween::ValueKind given, const float* v, float* from, bool& has_from) {
  if (t.valueKind() != given)
    throw std::invalid_argument(fmt::format("From: a {} starts from {}, not from {}", t.Describe(), KindName(t.valueKind()),
                                            KindName(given)));
  int n = ValueCount(given);
  CheckValues("From", "start value", v, n);
  if (t.started()) return;
  std::copy(v, v + n, from);
  has_from = true;
}
}  // namespace

Tween& Tween::From(float value) {
  SetFrom(*this, ValueKind::Float, &value, from_, has_from_);
  return *this;
}
Tween& Tween::From(Vector3 value) {
  float v[3] = {value.x, value.y, value.z};
  SetFrom(*this, ValueKind::Vector3, v, from_, has_from_);
  return *this;
}
Tween& Tween::From(Color value) {
  float v[4] = {value.r, value.g, value.b, value.a};
  SetFrom(*this, ValueKind::Color, v, from_, has_from_);
  return *this;
}

// A tween that has ended takes no callbacks: they would never run, and one holding the tween's
// own handle would keep it alive.
namespace {
void Keep(bool active, std::shared_ptr<const std::function<void()>>& slot, std::function<void()> callback) {
  if (!active) return;
  slot = callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
}
}  // namespace

Tween& Tween::OnStart(std::function<void()> callback) {
  Keep(IsActive(), on_start_, std::move(callback));
  return *this;
}
Tween& Tween::OnUpdate(std::function<void()> callback) {
  Keep(IsActive(), on_update_, std::move(callback));
  h_.has_update = on_update_ != nullptr;
  return *this;
}
Tween& Tween::OnComplete(std::function<void()> callback) {
  Keep(IsActive(), on_complete_, std::move(callback));
  return *this;
}

std::string Tween::Describe() const {
  std::string who;
  if (h_.target && TargetAlive()) {
    auto* component = dynamic_cast<const Component*>(h_.target);
    who = component && component->gameObject() ? component->gameObject()->name() : h_.target->name();
  }
  return fmt::format("{} tween{} ({:g} s)", PropertyName(h_.property), who.empty() ? "" : " of " + who, duration_);
}

bool Tween::Targets(const Object* target) const {
  if (!target || !h_.target || !TargetAlive()) return false;
  if (h_.target == target) return true;
  auto* go = dynamic_cast<const GameObject*>(target);
  auto* component = go ? dynamic_cast<const Component*>(h_.target) : nullptr;
  return component && component->gameObject() == go;
}

// ---------------------------------------------------------------- playing

bool Tween::Call(const std::shared_ptr<const std::function<void()>>& callback, const char* which) {
  // Held for the call: the callback may replace itself.
  auto keep = callback;
  try {
    (*keep)();
  } catch (const std::exception& e) {
    log::Errorf("{} of a {} failed: {}", which, Describe(), e.what());
    EndQuietly();
  }
  return h_.state != State::Killed;
}

bool Tween::Begin() {
  if (!TargetAlive()) {
    EndQuietly();
    return false;
  }
  started_ = true;
  h_.state = State::Running;
  CaptureStart();
  if (on_start_ && !Call(on_start_, "OnStart")) return false;
  return h_.state == State::Running;
}

void Tween::CaptureStart() {
  // The target is a transform only for the properties of one (a cast made sooner is undefined).
  auto transform = [this] { return static_cast<Transform*>(h_.target); };
  auto put3 = [&](Vector3 v) {
    first_[0] = v.x;
    first_[1] = v.y;
    first_[2] = v.z;
  };
  switch (h_.property) {
    case Property::LocalPosition: put3(transform()->localPosition); break;
    case Property::LocalScale: put3(transform()->localScale); break;
    case Property::LocalRotation:
      if (rotate_mode_ == RotateMode::LocalAxisAdd) {
        // The angles are added on top of where it starts: start at 0, end at the angles given.
        base_ = has_from_ ? Quaternion::Euler(from_[0], from_[1], from_[2]) : transform()->localRotation;
        put3({0, 0, 0});
        EnterLoop(0);
        return;
      }
      put3(transform()->localEulerAngles());
      break;
    case Property::Color: {
      Color c = static_cast<UI::Graphic*>(h_.target)->color;
      first_[0] = c.r, first_[1] = c.g, first_[2] = c.b, first_[3] = c.a;
      break;
    }
    case Property::Alpha: first_[0] = static_cast<UI::Graphic*>(h_.target)->color.a; break;
    case Property::GroupAlpha: first_[0] = static_cast<UI::CanvasGroup*>(h_.target)->alpha; break;
    case Property::Float:
    case Property::Sequence:
    case Property::Delay: break;
  }
  int n = ValueCount(valueKind());
  if (has_from_) std::copy(from_, from_ + n, first_);
  if (relative_)
    for (int i = 0; i < n; ++i) last_[i] += first_[i];
  if (h_.property == Property::LocalRotation && rotate_mode_ == RotateMode::Fast)
    for (int i = 0; i < 3; ++i) last_[i] = first_[i] + ShortWay(last_[i] - first_[i]);
  EnterLoop(0);
}

void Tween::EnterLoop(int64_t loop) {
  loop_ = loop;
  h_.forward = loop_type_ != LoopType::Yoyo || (loop & 1) == 0;
  // Incremental loops go on from where the last one ended: each adds one more whole change.
  float k = loop_type_ == LoopType::Incremental ? static_cast<float>(loop) : 0.f;
  for (int i = 0; i < 4; ++i) {
    float change = last_[i] - first_[i];
    h_.start[i] = first_[i] + change * k;
    h_.end[i] = h_.start[i] + change;
  }
}

double Tween::PlayLength() const { return duration_ * std::max(loops_, 1); }

// The step's own path, inline: a running tween's frame is these four, nothing called between (the
// value helper too: in a batched build the compiler otherwise calls it out of line, at twice the cost).
[[gnu::always_inline]] inline void Tween::Apply(float eased) {
  const float* start = h_.start;
  const float* end = h_.end;
  auto at = [&](int i) __attribute__((always_inline)) { return start[i] + (end[i] - start[i]) * eased; };
  switch (h_.property) {
    case Property::LocalPosition: static_cast<Transform*>(h_.target)->localPosition = {at(0), at(1), at(2)}; break;
    case Property::LocalScale: static_cast<Transform*>(h_.target)->localScale = {at(0), at(1), at(2)}; break;
    case Property::LocalRotation: {
      auto* t = static_cast<Transform*>(h_.target);
      if (rotate_mode_ == RotateMode::LocalAxisAdd)
        t->localRotation = base_ * Quaternion::Euler(at(0), at(1), at(2));
      else
        t->localRotation = Quaternion::Euler(at(0), at(1), at(2));
      break;
    }
    case Property::Color: static_cast<UI::Graphic*>(h_.target)->color = {at(0), at(1), at(2), at(3)}; break;
    case Property::Alpha: static_cast<UI::Graphic*>(h_.target)->color.a = at(0); break;
    case Property::GroupAlpha: static_cast<UI::CanvasGroup*>(h_.target)->alpha = at(0); break;
    case Property::Float:
      if (!setter_) break;
      try {
        setter_(at(0));
      } catch (const std::exception& e) {
        log::Errorf("the setter of a {} failed: {}", Describe(), e.what());
        EndQuietly();
      }
      break;
    case Property::Sequence:
    case Property::Delay: break;
  }
}

[[gnu::always_inline]] inline void Tween::Locate(double position, int64_t& loop, double& local, bool& done) const {
  done = false;
  if (duration_ <= 0) {
    // No time to play in: every loop is played at once (an endless one counts as one).
    done = true;
    loop = std::max(loops_, 1) - 1;
    local = 0;
    return;
  }
  if (loops_ > 0 && position >= duration_ * loops_ - kEndSlack) {
    done = true;
    loop = loops_ - 1;
    local = duration_;
    return;
  }
  if (position < duration_) {
    loop = 0;
    local = std::max(position, 0.0);
    return;
  }
  double n = std::floor(position / duration_);
  n = std::min(n, 9.0e18);
  loop = static_cast<int64_t>(n);
  local = std::clamp(position - n * duration_, 0.0, duration_);
}

[[gnu::always_inline]] inline void Tween::RenderTimeline(double local, int64_t loop, bool forward) {
  if (h_.property == Property::Sequence) {
    static_cast<Sequence*>(this)->RenderItems(local, loop, forward);
    return;
  }
  float p = duration_ > 0 ? static_cast<float>(local / duration_) : 1.f;
  if (!forward) p = 1.f - p;
  Apply(Evaluate(h_.ease, p));
}

[[gnu::always_inline]] inline void Tween::RenderHere(double position) {
  if (!TargetAlive()) {
    EndQuietly();
    return;
  }
  int64_t loop;
  double local;
  bool done;
  Locate(position, loop, local, done);
  if (loop != loop_) EnterLoop(loop);
  loop_start_ = static_cast<double>(loop) * duration_;
  h_.local = local;
  RenderTimeline(local, loop, h_.forward);
  if (h_.state == State::Killed) return;
  completed_loops_ = done ? std::max(loops_, 1) : loop;
  if (on_update_ && !Call(on_update_, "OnUpdate")) return;
  if (done && h_.state == State::Running) {
    h_.state = State::Complete;
    if (on_complete_) Call(on_complete_, "OnComplete");
  } else if (!done && h_.state == State::Complete) {
    h_.state = State::Running;  // a looping sequence plays it again
  }
}

void Tween::Render(double position) { RenderHere(position); }

[[gnu::always_inline]] inline void Tween::PrefetchValue() const {
  const void* at = nullptr;
  switch (h_.property) {
    case Property::LocalPosition: at = &static_cast<Transform*>(h_.target)->localPosition; break;
    case Property::LocalRotation: at = &static_cast<Transform*>(h_.target)->localRotation; break;
    case Property::LocalScale: at = &static_cast<Transform*>(h_.target)->localScale; break;
    case Property::Color:
    case Property::Alpha: at = &static_cast<UI::Graphic*>(h_.target)->color; break;
    case Property::GroupAlpha: at = &static_cast<UI::CanvasGroup*>(h_.target)->alpha; break;
    case Property::Float:
    case Property::Sequence:
    case Property::Delay: return;
  }
  if (h_.target) __builtin_prefetch(at, 1);
}

[[gnu::always_inline]] inline bool Tween::StepWithinLoop(double seconds, bool look) {
  Hot& h = h_;
  if (h.state != State::Running || h.paused) return false;
  double local = h.local + seconds;
  float p = static_cast<float>(local) * h.inv_duration;
  // Short of the loop's end: no loop or end is crossed (a tween of no duration never gets here).
  if (!(p < kLoopEnd) || (look && h.held && h.target->IsDestroyed())) return false;
  h.local = local;
  // 0 < p < 1 here: the curve itself, without Evaluate's care for the ends.
  Apply(detail::CurveAt(h.ease, h.forward ? p : 1.f - p));
  if (h.has_update) Call(on_update_, "OnUpdate");
  return true;
}

bool Tween::Advance(double seconds) {
  if (h_.state != State::Waiting && h_.state != State::Running) return false;
  if (h_.paused) return true;
  if (!started_) {
    if (!TargetAlive()) {
      EndQuietly();
      return false;
    }
    if (waited_ < delay_) {
      waited_ += seconds;
      if (waited_ + kEndSlack < delay_) return true;
      seconds = std::max(waited_ - delay_, 0.0);
      waited_ = delay_;
    }
    if (!Begin()) return false;
  }
  RenderHere(elapsed() + seconds);
  return IsActive();
}

void Tween::Complete() {
  if (!IsActive()) return;
  if (!started_ && !Begin()) return;
  if (loops_ < 0) {
    // An endless tween ends with the loop it is in.
    double n = duration_ > 0 ? std::floor(elapsed() / duration_) + 1 : 1;
    loops_ = static_cast<int>(std::min(n, static_cast<double>(INT_MAX)));
  }
  Render(PlayLength());
}

void Tween::Kill(bool complete) {
  if (h_.state == State::Killed) return;
  if (complete) Complete();
  h_.state = State::Killed;
}

void Tween::Release() {
  on_start_.reset();
  on_update_.reset();
  h_.has_update = false;
  on_complete_.reset();
  setter_ = nullptr;
  hold_.reset();
  h_.target = nullptr;
  if (h_.property == Property::Sequence) static_cast<Sequence*>(this)->ReleaseItems();
}

// ---------------------------------------------------------------- making tweens

namespace {

TweenPtr Make(Tween::Property property, const char* what, Object* target, float seconds, const float* end, int count) {
  if (!target) throw std::invalid_argument(fmt::format("{}: no target (nil)", what));
  CheckSeconds(what, "duration", seconds);
  auto t = std::make_shared<Tween>(property, seconds);
  t->Aim(target, end, count);
  TweenSystem::Current().Add(t);
  return t;
}

}  // namespace

TweenPtr LocalMove(Transform* transform, Vector3 to, float seconds) {
  float v[3] = {to.x, to.y, to.z};
  return Make(Tween::Property::LocalPosition, "LocalMove", transform, seconds, v, 3);
}

TweenPtr LocalRotate(Transform* transform, Vector3 euler, float seconds, RotateMode mode) {
  if (mode != RotateMode::Fast && mode != RotateMode::FastBeyond360 && mode != RotateMode::LocalAxisAdd)
    throw std::invalid_argument(fmt::format("LocalRotate: {} is no rotate mode (0 Fast, 1 FastBeyond360, 2 LocalAxisAdd)",
                                            static_cast<int>(mode)));
  float v[3] = {euler.x, euler.y, euler.z};
  TweenPtr t = Make(Tween::Property::LocalRotation, "LocalRotate", transform, seconds, v, 3);
  t->set_rotateMode(mode);
  return t;
}

TweenPtr LocalScale(Transform* transform, Vector3 to, float seconds) {
  float v[3] = {to.x, to.y, to.z};
  return Make(Tween::Property::LocalScale, "LocalScale", transform, seconds, v, 3);
}

TweenPtr ColorTo(UI::Graphic* graphic, Color to, float seconds) {
  float v[4] = {to.r, to.g, to.b, to.a};
  return Make(Tween::Property::Color, "ColorTo", graphic, seconds, v, 4);
}

TweenPtr Fade(UI::Graphic* graphic, float alpha, float seconds) {
  return Make(Tween::Property::Alpha, "Fade", graphic, seconds, &alpha, 1);
}

TweenPtr Fade(UI::CanvasGroup* group, float alpha, float seconds) {
  return Make(Tween::Property::GroupAlpha, "Fade", group, seconds, &alpha, 1);
}

TweenPtr To(std::function<void(float)> setter, float from, float to, float seconds) {
  if (!setter) throw std::invalid_argument("To: no setter (nil)");
  CheckSeconds("To", "duration", seconds);
  auto t = std::make_shared<Tween>(Tween::Property::Float, seconds);
  t->Aim(nullptr, &to, 1);
  t->From(from);
  t->setter_ = std::move(setter);
  TweenSystem::Current().Add(t);
  return t;
}

TweenPtr DelayedCall(float seconds, std::function<void()> callback) {
  CheckSeconds("DelayedCall", "delay", seconds);
  auto t = std::make_shared<Tween>(Tween::Property::Delay, seconds);
  t->h_.ease = Ease::Linear;
  t->OnComplete(std::move(callback));
  TweenSystem::Current().Add(t);
  return t;
}

SequencePtr MakeSequence() {
  auto s = std::make_shared<Sequence>();
  TweenSystem::Current().Add(s);
  return s;
}

// ---------------------------------------------------------------- the run's tweens

TweenSystem& TweenSystem::Current() { return Runtime::Current().Service<TweenSystem>(); }

void TweenSystem::Add(TweenPtr tween) {
  hook_.Ensure([] {
    if (auto* system = Runtime::Current().FindService<TweenSystem>()) system->Step(Time::unscaledDeltaTime());
  });
  // During a step the list being walked stays as it is: tweens made meanwhile join after it.
  (stepping_ ? added_ : tweens_).push_back(std::move(tween));
}

void TweenSystem::Step(double seconds) {
  double dt = seconds * timeScale;
  // The list is compacted only when something left it: most frames nothing does, and a pass
  // over every tween costs as much again as stepping them.
  bool left = false;
  // Targets are looked at when objects were destroyed since the last step, not every step.
  int64_t destructions = World::Get().destructions();
  bool look = destructions != seen_destructions_;
  seen_destructions_ = destructions;
  if (dt > 0) {
    // Tweens made during the step (by callbacks) start with the next one.
    const size_t count = tweens_.size();
    const TweenPtr* list = tweens_.data();
    stepping_ = true;
    struct Walking {
      bool& flag;
      ~Walking() { flag = false; }
    } walking{stepping_};
    auto walk = [&]<bool kLook>() {
      for (size_t i = 0; i < count; ++i) {
        // The tweens are apart in memory: each one's line is asked for a few tweens before it is
        // reached (the values they write, by contrast, are found fast enough by the hardware).
        if (i + kPrefetchAhead < count) __builtin_prefetch(&list[i + kPrefetchAhead]->h_);
        Tween* t = list[i].get();
        if (t->inSequence() || (!t->StepWithinLoop(dt, kLook) && !t->Advance(dt))) left = true;
      }
    };
    if (look)
      walk.template operator()<true>();
    else
      walk.template operator()<false>();
  } else {
    left = std::any_of(tweens_.begin(), tweens_.end(), [](const TweenPtr& t) { return t->inSequence() || !t->IsActive(); });
  }
  if (left)
    std::erase_if(tweens_, [](const TweenPtr& t) {
      if (t->inSequence()) return true;  // its sequence plays it now
      if (t->IsActive()) return false;
      t->Release();
      return true;
    });
  if (!added_.empty()) {
    tweens_.insert(tweens_.end(), std::make_move_iterator(added_.begin()), std::make_move_iterator(added_.end()));
    added_.clear();
  }
}

std::vector<TweenPtr> TweenSystem::All() const {
  std::vector<TweenPtr> all = tweens_;
  all.insert(all.end(), added_.begin(), added_.end());
  return all;
}

int TweenSystem::Kill(const Object* target, bool complete) {
  if (!target) return 0;
  int killed = 0;
  auto snapshot = All();  // completing runs callbacks, which may make or end tweens
  for (const TweenPtr& t : snapshot) {
    if (!t->IsActive() || t->inSequence()) continue;
    if (t->Targets(target)) {
      t->Kill(complete);
      ++killed;
    } else if (t->property() == Tween::Property::Sequence) {
      static_cast<Sequence*>(t.get())->KillTargeting(target, complete, killed);
    }
  }
  return killed;
}

int TweenSystem::KillAll(bool complete) {
  int killed = 0;
  auto snapshot = All();
  for (const TweenPtr& t : snapshot)
    if (t->IsActive() && !t->inSequence()) {
      t->Kill(complete);
      ++killed;
    }
  return killed;
}

int TweenSystem::ActiveCount() const {
  auto counted = [](const TweenPtr& t) { return t->IsActive() && !t->inSequence(); };
  return static_cast<int>(std::count_if(tweens_.begin(), tweens_.end(), counted) +
                          std::count_if(added_.begin(), added_.end(), counted));
}

int Kill(const Object* target, bool complete) { return TweenSystem::Current().Kill(target, complete); }
int KillAll(bool complete) { return TweenSystem::Current().KillAll(complete); }
int ActiveCount() { return TweenSystem::Current().ActiveCount(); }

float TimeScale() { return TweenSystem::Current().timeScale; }

void SetTimeScale(float scale) { TweenSystem::Current().timeScale = std::isfinite(scale) && scale > 0 ? scale : 0.f; }

}  // namespace quen::engine::tween
