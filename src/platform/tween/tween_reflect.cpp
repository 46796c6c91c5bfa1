// What scripts see of the tween layer: CS.Engine.Tweening.Tweens makes tweens; each tween's
// settings return the tween, so that they chain:
//   Tweens.LocalMove(t, Vector3(0, 100, 0), 0.5):SetEase("OutBack"):SetLoops(2, LoopType.Yoyo)
#include <fmt/format.h>

#include "platform/core/type_builder.h"
#include "platform/tween/tween.h"
#include "platform/tween/tween_types.h"
#include "platform/ui/ui_components.h"

namespace quen::engine::tween {
namespace {

Tween* EaseByName(Tween* t, std::string name) {
  std::optional<Ease> ease = EaseNamed(name);
  if (!ease) throw std::invalid_argument(fmt::format("SetEase: no easing curve is named '{}' (there are {})", name, EaseNames()));
  t->SetEase(*ease);
  return t;
}
Tween* EaseByNumber(Tween* t, int ease) {
  if (!IsEase(ease)) throw std::invalid_argument(fmt::format("SetEase: {} is no easing curve (0 to {})", ease, kEaseCount - 1));
  t->SetEase(static_cast<Ease>(ease));
  return t;
}
Tween* Delay(Tween* t, float seconds) { return &t->SetDelay(seconds); }
Tween* Loops(Tween* t, int loops) { return &t->SetLoops(loops); }
Tween* LoopsOf(Tween* t, int loops, LoopType type) { return &t->SetLoops(loops, type); }
Tween* Relative(Tween* t) { return &t->SetRelative(true); }
Tween* RelativeIf(Tween* t, bool relative) { return &t->SetRelative(relative); }
Tween* Target(Tween* t, Object* target) { return &t->SetTarget(target); }
Tween* Started(Tween* t, std::function<void()> f) { return &t->OnStart(std::move(f)); }
Tween* Updated(Tween* t, std::function<void()> f) { return &t->OnUpdate(std::move(f)); }
Tween* Completed(Tween* t, std::function<void()> f) { return &t->OnComplete(std::move(f)); }
void KillNow(Tween* t) { t->Kill(false); }
void KillCompleting(Tween* t, bool complete) { t->Kill(complete); }
float Elapsed(Tween* t) { return static_cast<float>(t->elapsed()); }

// From(value): the value read as the tween's own kind (a number, a Vector3 or a Color), so that
// a table is never taken for the wrong one.
int FromThunk(Reflected* self, ScriptStack& s) {
  auto* t = static_cast<Tween*>(self);
  switch (t->valueKind()) {
    case Tween::ValueKind::Float: t->From(ReadScript<float>(s, 2)); break;
    case Tween::ValueKind::Vector3: t->From(ReadScript<Vector3>(s, 2)); break;
    case Tween::ValueKind::Color: t->From(ReadScript<Color>(s, 2)); break;
    case Tween::ValueKind::None: throw std::invalid_argument("From: a " + t->Describe() + " has no value to start from");
  }
  PushScript(s, static_cast<Reflected*>(t));
  return 1;
}

Sequence* Append(Sequence* s, TweenPtr t) { return &s->Append(t); }
Sequence* Join(Sequence* s, TweenPtr t) { return &s->Join(t); }
Sequence* Insert(Sequence* s, float at, TweenPtr t) { return &s->Insert(at, t); }
Sequence* Interval(Sequence* s, float seconds) { return &s->AppendInterval(seconds); }
Sequence* Callback(Sequence* s, std::function<void()> f) { return &s->AppendCallback(std::move(f)); }
Sequence* CallbackAt(Sequence* s, float at, std::function<void()> f) { return &s->InsertCallback(at, std::move(f)); }

TweenPtr Rotate(Transform* t, Vector3 euler, float seconds) { return LocalRotate(t, euler, seconds); }
TweenPtr RotateBy(Transform* t, Vector3 euler, float seconds, RotateMode mode) { return LocalRotate(t, euler, seconds, mode); }
TweenPtr FadeGraphic(UI::Graphic* g, float alpha, float seconds) { return Fade(g, alpha, seconds); }
TweenPtr FadeGroup(UI::CanvasGroup* g, float alpha, float seconds) { return Fade(g, alpha, seconds); }
int KillOf(Object* target) { return Kill(target, false); }
int KillOfCompleting(Object* target, bool complete) { return Kill(target, complete); }
int KillEvery() { return KillAll(false); }
int KillEveryCompleting(bool complete) { return KillAll(complete); }

}  // namespace

QUEN_DEFINE_ENUM(EaseTag, Ease, "Engine.Tweening.Ease") {
  for (int i = 0; i < kEaseCount; ++i) type.EnumValue(EaseName(static_cast<Ease>(i)), i);
}
QUEN_DEFINE_ENUM(LoopTypeTag, LoopType, "Engine.Tweening.LoopType") {
  type.EnumValue("Restart", 0).EnumValue("Yoyo", 1).EnumValue("Incremental", 2);
}
QUEN_DEFINE_ENUM(RotateModeTag, RotateMode, "Engine.Tweening.RotateMode") {
  type.EnumValue("Fast", 0).EnumValue("FastBeyond360", 1).EnumValue("LocalAxisAdd", 2);
}

QUEN_DEFINE_ROOT_TYPE(Tween, "Engine.Tweening.Tween") {
  type.Method<&EaseByName>("SetEase");
  type.Method<&EaseByNumber>("SetEase");
  type.Method<&Delay>("SetDelay");
  type.Method<&Loops>("SetLoops");
  type.Method<&LoopsOf>("SetLoops");
  type.Method<&Relative>("SetRelative");
  type.Method<&RelativeIf>("SetRelative");
  type.Method<&Target>("SetTarget");
  type.Method<&Started>("OnStart");
  type.Method<&Updated>("OnUpdate");
  type.Method<&Completed>("OnComplete");
  {
    ScriptOverload o;
    o.arity = 1;
    o.call = &FromThunk;
    o.self_type = &type.info();
    o.params = {[] { return std::string("number|Engine.Vector3|Engine.Color"); }};
    o.out_params = {false};
    o.result = [] { return std::string("Engine.Tweening.Tween"); };
    ScriptMember& m = type.info().instance_members["From"];
    m.kind = ScriptMemberKind::Method;
    m.overloads.push_back(std::move(o));
  }
  type.Method<&Tween::Pause>("Pause");
  type.Method<&Tween::Play>("Play");
  type.Method<&Tween::Complete>("Complete");
  type.Method<&KillNow>("Kill");
  type.Method<&KillCompleting>("Kill");
  type.Property<&Tween::IsActive>("isActive");
  type.Property<&Tween::IsPlaying>("isPlaying");
  type.Property<&Tween::IsComplete>("isComplete");
  type.Property<&Tween::duration>("duration");
  type.Property<&Tween::delay>("delay");
  type.Property<&Tween::loops>("loops");
  type.Property<&Tween::completedLoops>("completedLoops");
  type.Property<&Elapsed>("elapsed");
  type.Property<&Tween::target>("target");
}

QUEN_DEFINE_TYPE(Sequence, "Engine.Tweening.Sequence", Tween) {
  type.Factory<&MakeSequence>();
  type.Method<&Append>("Append");
  type.Method<&Join>("Join");
  type.Method<&Insert>("Insert");
  type.Method<&Interval>("AppendInterval");
  type.Method<&Callback>("AppendCallback");
  type.Method<&CallbackAt>("InsertCallback");
}

QUEN_DEFINE_TAG_TYPE(TweensTag, "Engine.Tweening.Tweens") {
  type.StaticClass();
  type.StaticMethod<&LocalMove>("LocalMove");
  type.StaticMethod<&Rotate>("LocalRotate");
  type.StaticMethod<&RotateBy>("LocalRotate");
  type.StaticMethod<&LocalScale>("LocalScale");
  type.StaticMethod<&ColorTo>("ColorTo");
  type.StaticMethod<&FadeGraphic>("Fade");
  type.StaticMethod<&FadeGroup>("Fade");
  type.StaticMethod<&To>("To");
  type.StaticMethod<&DelayedCall>("DelayedCall");
  type.StaticMethod<&MakeSequence>("Sequence");
  type.StaticMethod<&KillOf>("Kill");
  type.StaticMethod<&KillOfCompleting>("Kill");
  type.StaticMethod<&KillEvery>("KillAll");
  type.StaticMethod<&KillEveryCompleting>("KillAll");
  type.StaticProperty<&ActiveCount>("activeCount");
  type.StaticProperty<&TimeScale, &SetTimeScale>("timeScale");
}

}  // namespace quen::engine::tween
