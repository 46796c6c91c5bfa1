#include "platform/tween/tween.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/core/runtime.h"
#include "platform/ui/ui_components.h"

namespace quen::engine::tween {
namespace {

// Frame times summed in floating point land just short of an end they should reach: a time
// within this of an end (of a delay, of the last loop) is the end.
constexpr double kEndSlack = 1e-6;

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

Tween::Tween(Property property, float duration) : property_(property), duration_(duration) {
  CheckSeconds("a tween", "duration", duration);
}

Tween::~Tween() = default;

Tween::ValueKind Tween::valueKind() const {
  switch (property_) {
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
  target_ = target;
  hold_ = target ? target->weak_from_this().lock() : nullptr;
  CheckValues(PropertyName(property_), "end value", end, count);
  std::copy(end, end + count, end_);
}

Tween& Tween::SetEase(Ease ease) {
  if (!IsEase(static_cast<int>(ease)))
    throw std::invalid_argument(fmt::format("SetEase: {} is no easing curve (0 to {})", static_cast<int>(ease), kEaseCount - 1));
  ease_ = ease;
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
  target_ = target;
  hold_ = target ? target->weak_from_this().lock() : nullptr;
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
  return *this;
}
Tween& Tween::OnComplete(std::function<void()> callback) {
  Keep(IsActive(), on_complete_, std::move(callback));
  return *this;
}

std::string Tween::Describe() const {
  std::string who;
  if (target_ && TargetAlive()) {
    auto* component = dynamic_cast<const Component*>(target_);
    who = component && component->gameObject() ? component->gameObject()->name() : target_->name();
  }
  return fmt::format("{} tween{} ({:g} s)", PropertyName(property_), who.empty() ? "" : " of " + who, duration_);
}

bool Tween::Targets(const Object* target) const {
  if (!target || !target_ || !TargetAlive()) return false;
  if (target_ == target) return true;
  auto* go = dynamic_cast<const GameObject*>(target);
  auto* component = go ? dynamic_cast<const Component*>(target_) : nullptr;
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
  return state_ != State::Killed;
}

bool Tween::Begin() {
  if (!TargetAlive()) {
    EndQuietly();
    return false;
  }
  started_ = true;
  state_ = State::Running;
  CaptureStart();
  if (on_start_ && !Call(on_start_, "OnStart")) return false;
  return state_ == State::Running;
}

void Tween::CaptureStart() {
  auto* t = static_cast<Transform*>(target_);
  auto put3 = [&](Vector3 v) {
    start_[0] = v.x;
    start_[1] = v.y;
    start_[2] = v.z;
  };
  switch (property_) {
    case Property::LocalPosition: put3(t->localPosition); break;
    case Property::LocalScale: put3(t->localScale); break;
    case Property::LocalRotation:
      if (rotate_mode_ == RotateMode::LocalAxisAdd) {
        // The angles are added on top of where it starts: start at 0, end at the angles given.
        base_ = has_from_ ? Quaternion::Euler(from_[0], from_[1], from_[2]) : t->localRotation;
        put3({0, 0, 0});
        return;
      }
      put3(t->localEulerAngles());
      break;
    case Property::Color: {
      Color c = static_cast<UI::Graphic*>(target_)->color;
      start_[0] = c.r, start_[1] = c.g, start_[2] = c.b, start_[3] = c.a;
      break;
    }
    case Property::Alpha: start_[0] = static_cast<UI::Graphic*>(target_)->color.a; break;
    case Property::GroupAlpha: start_[0] = static_cast<UI::CanvasGroup*>(target_)->alpha; break;
    case Property::Float:
    case Property::Sequence:
    case Property::Delay: break;
  }
  int n = ValueCount(valueKind());
  if (has_from_) std::copy(from_, from_ + n, start_);
  if (relative_)
    for (int i = 0; i < n; ++i) end_[i] += start_[i];
  if (property_ == Property::LocalRotation && rotate_mode_ == RotateMode::Fast)
    for (int i = 0; i < 3; ++i) end_[i] = start_[i] + ShortWay(end_[i] - start_[i]);
}

void Tween::Apply(float eased, int64_t loop) {
  // Incremental loops go on from where the last one ended: each adds one more whole change.
  float k = static_cast<float>(loop);
  auto at = [&](int i) { return start_[i] + (end_[i] - start_[i]) * (eased + k); };
  switch (property_) {
    case Property::LocalPosition: static_cast<Transform*>(target_)->localPosition = {at(0), at(1), at(2)}; break;
    case Property::LocalScale: static_cast<Transform*>(target_)->localScale = {at(0), at(1), at(2)}; break;
    case Property::LocalRotation: {
      auto* t = static_cast<Transform*>(target_);
      if (rotate_mode_ == RotateMode::LocalAxisAdd)
        t->localRotation = base_ * Quaternion::Euler(at(0), at(1), at(2));
      else
        t->localRotation = Quaternion::Euler(at(0), at(1), at(2));
      break;
    }
    case Property::Color: static_cast<UI::Graphic*>(target_)->color = {at(0), at(1), at(2), at(3)}; break;
    case Property::Alpha: static_cast<UI::Graphic*>(target_)->color.a = at(0); break;
    case Property::GroupAlpha: static_cast<UI::CanvasGroup*>(target_)->alpha = at(0); break;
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

double Tween::PlayLength() const { return duration_ * std::max(loops_, 1); }

void Tween::Locate(double position, int64_t& loop, double& local, bool& done) const {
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

void Tween::RenderTimeline(double local, int64_t loop, bool forward) {
  if (property_ == Property::Sequence) {
    static_cast<Sequence*>(this)->RenderItems(local, loop, forward);
    return;
  }
  float p = duration_ > 0 ? static_cast<float>(local / duration_) : 1.f;
  if (!forward) p = 1.f - p;
  Apply(Evaluate(ease_, p), loop_type_ == LoopType::Incremental ? loop : 0);
}

void Tween::Render(double position) {
  if (!TargetAlive()) {
    EndQuietly();
    return;
  }
  position_ = position;
  int64_t loop;
  double local;
  bool done;
  Locate(position, loop, local, done);
  bool forward = loop_type_ != LoopType::Yoyo || (loop & 1) == 0;
  RenderTimeline(local, loop, forward);
  if (state_ == State::Killed) return;
  completed_loops_ = done ? std::max(loops_, 1) : loop;
  if (on_update_ && !Call(on_update_, "OnUpdate")) return;
  if (done && state_ == State::Running) {
    state_ = State::Complete;
    if (on_complete_) Call(on_complete_, "OnComplete");
  } else if (!done && state_ == State::Complete) {
    state_ = State::Running;  // a looping sequence plays it again
  }
}

bool Tween::Advance(double seconds) {
  if (state_ != State::Waiting && state_ != State::Running) return false;
  if (paused_) return true;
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
  Render(position_ + seconds);
  return IsActive();
}

void Tween::Complete() {
  if (!IsActive()) return;
  if (!started_ && !Begin()) return;
  if (loops_ < 0) {
    // An endless tween ends with the loop it is in.
    double n = duration_ > 0 ? std::floor(position_ / duration_) + 1 : 1;
    loops_ = static_cast<int>(std::min(n, static_cast<double>(INT_MAX)));
  }
  Render(PlayLength());
}

void Tween::Kill(bool complete) {
  if (state_ == State::Killed) return;
  if (complete) Complete();
  state_ = State::Killed;
}

void Tween::Release() {
  on_start_.reset();
  on_update_.reset();
  on_complete_.reset();
  setter_ = nullptr;
  hold_.reset();
  target_ = nullptr;
  if (property_ == Property::Sequence) static_cast<Sequence*>(this)->ReleaseItems();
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
  t->ease_ = Ease::Linear;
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
  tweens_.push_back(std::move(tween));
}

void TweenSystem::Step(double seconds) {
  double dt = seconds * timeScale;
  if (dt > 0) {
    // Tweens made during the step (by callbacks) start with the next one.
    size_t count = tweens_.size();
    for (size_t i = 0; i < count; ++i) {
      Tween* t = tweens_[i].get();
      if (!t->inSequence()) t->Advance(dt);
    }
  }
  std::erase_if(tweens_, [](const TweenPtr& t) {
    if (t->inSequence()) return true;  // its sequence plays it now
    if (t->IsActive()) return false;
    t->Release();
    return true;
  });
}

int TweenSystem::Kill(const Object* target, bool complete) {
  if (!target) return 0;
  int killed = 0;
  auto snapshot = tweens_;  // completing runs callbacks, which may make or end tweens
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
  auto snapshot = tweens_;
  for (const TweenPtr& t : snapshot)
    if (t->IsActive() && !t->inSequence()) {
      t->Kill(complete);
      ++killed;
    }
  return killed;
}

int TweenSystem::ActiveCount() const {
  return static_cast<int>(std::count_if(tweens_.begin(), tweens_.end(),
                                        [](const TweenPtr& t) { return t->IsActive() && !t->inSequence(); }));
}

int Kill(const Object* target, bool complete) { return TweenSystem::Current().Kill(target, complete); }
int KillAll(bool complete) { return TweenSystem::Current().KillAll(complete); }
int ActiveCount() { return TweenSystem::Current().ActiveCount(); }

float TimeScale() { return TweenSystem::Current().timeScale; }

void SetTimeScale(float scale) { TweenSystem::Current().timeScale = std::isfinite(scale) && scale > 0 ? scale : 0.f; }

}  // namespace quen::engine::tween
