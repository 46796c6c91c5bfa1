// The tween layer: curves against their formulas, tweens over frames of the virtual clock, loops,
// sequences, kills, the time scale, destroyed targets and bad settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "tests/tween/tween_fixture.h"

namespace quen::test {
namespace {

using namespace engine;
using namespace engine::tween;

// Compares false with every number, so a plain range check such as x < 0 lets it through. The
// tests pass it in to see that it is caught.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Penner's bounce, written out.
double BounceOut(double t) {
  // The factor 7.5625 is 2.75 squared, which makes neighbouring arcs meet at 1. At t = 2 / 2.75
  // the second arc has u = 0.5 / 2.75, so it gives 0.25 + 0.75 = 1, and the third starts from u =
  // -0.25 / 2.75 with 0.0625 + 0.9375 = 1.
  auto arc = [](double u, double lift) { return 7.5625 * u * u + lift; };
  if (t < 1 / 2.75) return arc(t, 0);
  if (t < 2 / 2.75) return arc(t - 1.5 / 2.75, 0.75);
  if (t < 2.5 / 2.75) return arc(t - 2.25 / 2.75, 0.9375);
  return arc(t - 2.625 / 2.75, 0.984375);
}

TEST(Easing, CurvesMatchTheirFormulasAtKnownPoints) {
  // `s` is the overshoot of the Back curves; InOutBack uses the larger `s2`.
  const double pi = 3.14159265358979323846, s = 1.70158, s2 = s * 1.525;
  struct Case {
    Ease ease;
    double t, expected;
  };
  // Expected values are worked out apart from Evaluate. InOut curves run the In curve at double
  // speed and half height, so InOutQuad at 0.25 is 0.5 squared, halved: 0.125. The four OutBounce
  // points 0.2, 0.5, 0.8 and 0.95 fall into the four arcs, whose borders lie near 0.364, 0.727 and
  // 0.909.
  const std::vector<Case> cases = {
      {Ease::Linear, 0.3, 0.3},
      {Ease::InQuad, 0.5, 0.25},
      {Ease::OutQuad, 0.5, 0.75},
      {Ease::InOutQuad, 0.25, 0.125},
      {Ease::InOutQuad, 0.75, 0.875},
      {Ease::InCubic, 0.5, 0.125},
      {Ease::OutCubic, 0.5, 0.875},
      {Ease::InOutCubic, 0.25, 4 * std::pow(0.25, 3)},
      {Ease::InQuart, 0.5, 0.0625},
      {Ease::OutQuart, 0.5, 0.9375},
      {Ease::InOutQuart, 0.25, 8 * std::pow(0.25, 4)},
      {Ease::InQuint, 0.5, 0.03125},
      {Ease::OutQuint, 0.5, 0.96875},
      {Ease::InOutQuint, 0.25, 16 * std::pow(0.25, 5)},
      {Ease::InSine, 0.5, 1 - std::cos(pi / 4)},
      {Ease::OutSine, 0.5, std::sin(pi / 4)},
      {Ease::InOutSine, 0.25, -(std::cos(pi * 0.25) - 1) / 2},
      {Ease::InExpo, 0.5, std::pow(2, -5)},
      {Ease::OutExpo, 0.5, 1 - std::pow(2, -5)},
      {Ease::InOutExpo, 0.25, std::pow(2, -5) / 2},
      {Ease::InCirc, 0.5, 1 - std::sqrt(0.75)},
      {Ease::OutCirc, 0.5, std::sqrt(0.75)},
      {Ease::InOutCirc, 0.25, (1 - std::sqrt(0.75)) / 2},
      {Ease::InBack, 0.5, 0.25 * ((s + 1) * 0.5 - s)},
      {Ease::OutBack, 0.5, 1 + (s + 1) * std::pow(-0.5, 3) + s * 0.25},
      {Ease::InOutBack, 0.25, 0.25 * ((s2 + 1) * 0.5 - s2) / 2},
      {Ease::InElastic, 0.5, -std::pow(2, -5) * std::sin((0.5 - 1 - 0.075) * 2 * pi / 0.3)},
      {Ease::OutElastic, 0.5, std::pow(2, -5) * std::sin((0.5 - 0.075) * 2 * pi / 0.3) + 1},
      {Ease::InOutElastic, 0.25, -0.5 * std::pow(2, -5) * std::sin((0.5 - 1 - 0.1125) * 2 * pi / 0.45)},
      {Ease::OutBounce, 0.2, BounceOut(0.2)},
      {Ease::OutBounce, 0.5, BounceOut(0.5)},
      {Ease::OutBounce, 0.8, BounceOut(0.8)},
      {Ease::OutBounce, 0.95, BounceOut(0.95)},
      {Ease::InBounce, 0.5, 1 - BounceOut(0.5)},
      {Ease::InOutBounce, 0.25, (1 - BounceOut(0.5)) / 2},
      {Ease::InOutBounce, 0.75, (1 + BounceOut(0.5)) / 2},
  };
  // Evaluate takes a float while the table is in doubles, so the comparison needs a small
  // tolerance.
  for (const Case& c : cases)
    EXPECT_NEAR(Evaluate(c.ease, static_cast<float>(c.t)), c.expected, 2e-5) << EaseName(c.ease) << " at " << c.t;
  // Every curve starts at 0 and ends at 1 exactly, outside 0..1 and for no number too; names
  // find their curves.
  for (int i = 0; i < kEaseCount; ++i) {
    // The cast relies on the curves being numbered from 0 to kEaseCount - 1 without gaps.
    auto e = static_cast<Ease>(i);
    SCOPED_TRACE(EaseName(e));
    EXPECT_EQ(Evaluate(e, 0), 0.f);
    EXPECT_EQ(Evaluate(e, 1), 1.f);
    EXPECT_EQ(Evaluate(e, -2), 0.f);
    EXPECT_EQ(Evaluate(e, 3), 1.f);
    EXPECT_EQ(Evaluate(e, kNaN), 0.f);
    EXPECT_EQ(EaseNamed(EaseName(e)), e);
  }
  // Names match by exact case: "OutQuad" is found in the loop above, "outquad" is not.
  EXPECT_FALSE(EaseNamed("outquad"));
  EXPECT_FALSE(EaseNamed("Bouncy"));
}

TEST_F(TweenTest, AMoveWaitsItsDelayStartsFromWhereTheTargetIsThenAndEndsOnce) {
  std::vector<std::string> heard;
  TweenPtr t = LocalMove(rect_, {10, 0, 0}, 1);
  // The delay of 0.3 s lasts three frames. In the third the tween starts and has its first update
  // with no time elapsed, so `heard` holds two entries and x is still the 4 set during the delay.
  t->SetEase(Ease::Linear).SetDelay(0.3f);
  t->OnStart([&] { heard.push_back("start"); }).OnUpdate([&] { heard.push_back("update"); });
  t->OnComplete([&] { heard.push_back("complete"); });
  Frames(2);
  rect_->localPosition = {4, 0, 0};  // moved during the delay: the tween starts from here
  Frames(1);
  EXPECT_TRUE(heard.size() == 2 && heard[0] == "start") << heard.size();
  EXPECT_FLOAT_EQ(position().x, 4);
  // Half of the way from 4 to 10 is 7. The elapsed time reads 0.5 and not 0.8, because the delay
  // is not part of it.
  Frames(5);
  EXPECT_NEAR(position().x, 7, 1e-4);
  EXPECT_NEAR(t->elapsed(), 0.5, 1e-9);
  Frames(5);
  EXPECT_FLOAT_EQ(position().x, 10);
  EXPECT_TRUE(t->IsComplete());
  EXPECT_FALSE(t->IsActive());
  // Extra frames after the end, so that a second completion or a stray update would show in the
  // counts below.
  Frames(3);
  EXPECT_EQ(heard.back(), "complete");
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "complete"), 1);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "update"), 11);  // the start frame and 10 more
  EXPECT_EQ(ActiveCount(), 0);
  // A finished tween's handle stays usable; its controls do nothing.
  t->Kill(true);
  // A callback added after the end is not called, neither at once nor in the next frame.
  t->OnComplete([&] { heard.push_back("late"); });
  Frames(1);
  EXPECT_EQ(heard.back(), "complete");
}

TEST_F(TweenTest, LoopsRestartYoyoAndGoOnIncrementally) {
  struct Case {
    LoopType type;
    int loops;
    float end;
  };
  // Three yoyos (there and back, three times) end where they began; three legs end at the end.
  const std::vector<Case> cases = {{LoopType::Restart, 3, 10},  {LoopType::Yoyo, 6, 0},
                                   {LoopType::Yoyo, 3, 10},     {LoopType::Incremental, 3, 30}};
  for (const Case& c : cases) {
    // Packs loop type and count into one number, so a failure tells the cases apart.
    SCOPED_TRACE(static_cast<int>(c.type) * 100 + c.loops);
    // A move starts from where its target is, so what the case before left behind has to be
    // cleared.
    rect_->localPosition = {};
    TweenPtr t = LocalMove(rect_, {10, 0, 0}, 0.5f);
    t->SetEase(Ease::Linear).SetLoops(c.loops, c.type);
    Frames(3);  // 0.3 s: 60 % into the first loop
    EXPECT_NEAR(position().x, 6, 1e-4);
    Frames(5);  // 0.8 s: 60 % into the second loop
    // At 60 % of the second loop a yoyo is on its way back, 10 - 6 = 4; an incremental loop adds
    // to the first one's end, 10 + 6 = 16; a restart repeats the 6.
    float second = c.type == LoopType::Yoyo ? 4 : c.type == LoopType::Incremental ? 16 : 6;
    EXPECT_NEAR(position().x, second, 1e-4);
    // Eight frames have run already, so this goes past the total of 5 * loops frames. The end
    // value must hold in the surplus.
    Frames(5 * c.loops);
    EXPECT_FLOAT_EQ(position().x, c.end);
    EXPECT_EQ(t->completedLoops(), c.loops);
    EXPECT_TRUE(t->IsComplete());
  }
  // Endless loops go on.
  rect_->localPosition = {};
  TweenPtr endless = LocalMove(rect_, {10, 0, 0}, 0.5f);
  endless->SetEase(Ease::Linear).SetLoops(-1, LoopType::Yoyo);
  // 5.3 s are ten whole loops of 0.5 s and 0.3 s of the eleventh. After an even number of yoyo
  // legs the move goes outward again, so x is 60 % of 10.
  Frames(53);
  EXPECT_TRUE(endless->IsPlaying());
  EXPECT_EQ(endless->completedLoops(), 10);
  EXPECT_NEAR(position().x, 6, 1e-3);
}

TEST_F(TweenTest, KillByTargetWithAndWithoutCompleting) {
  GameObject* other = GameObject::Create("Other");
  std::vector<std::string> heard;
  TweenPtr move = LocalMove(rect_, {10, 0, 0}, 1);
  TweenPtr grow = LocalScale(rect_, {3, 3, 3}, 1);
  TweenPtr fade = Fade(image_, 0, 1);
  TweenPtr away = LocalMove(other->transform(), {0, 10, 0}, 1);
  for (auto& t : {move, grow, fade, away}) t->SetEase(Ease::Linear);
  move->OnComplete([&] { heard.push_back("move"); });
  fade->OnComplete([&] { heard.push_back("fade"); });
  // Halfway through 1 s: x is 5, and the scale has gone from 1 to 2 on its way to 3.
  Frames(5);
  // The transform's two tweens end where they are, no completion heard.
  EXPECT_EQ(Kill(rect_), 2);
  EXPECT_FALSE(move->IsActive());
  EXPECT_NEAR(position().x, 5, 1e-4);
  EXPECT_NEAR(rect_->localScale.x, 2, 1e-4);
  // The scene object's: its image's tween, sent to its end.
  EXPECT_EQ(Kill(go_, true), 1);
  EXPECT_FLOAT_EQ(image_->color.a, 0);
  Frames(2);
  EXPECT_NEAR(position().x, 5, 1e-4);
  EXPECT_EQ(heard, std::vector<std::string>{"fade"});
  // Seven frames in all have moved it 0.7 of the way to 10.
  EXPECT_NEAR(other->transform()->localPosition.y, 7, 1e-4);  // untouched
  EXPECT_EQ(Kill(go_), 0);
  // The tween on `other` still runs, so a result of 0 shows that null does not stand for all
  // targets.
  EXPECT_EQ(Kill(nullptr), 0);
  EXPECT_EQ(KillAll(true), 1);
  EXPECT_FLOAT_EQ(other->transform()->localPosition.y, 10);
}

TEST_F(TweenTest, TheTimeScaleHalvesTheSpeedAndZeroFreezes) {
  int updates = 0;
  TweenPtr t = LocalMove(rect_, {10, 0, 0}, 1);
  t->SetEase(Ease::Linear).OnUpdate([&] { ++updates; });
  SetTimeScale(0.5f);
  // One second at half speed is 0.5 s of tween time, halfway to 10.
  Frames(10);
  EXPECT_NEAR(position().x, 5, 1e-4);
  SetTimeScale(0);
  Frames(10);
  EXPECT_NEAR(position().x, 5, 1e-4);
  EXPECT_EQ(updates, 10);  // none while frozen
  // Not a number, or below 0, freezes too.
  for (float bad : {-2.f, kNaN, std::numeric_limits<float>::infinity()}) {
    // Infinity counts as a bad scale as well. TimeScale reads back the 0 that took effect, not the
    // value passed in.
    SetTimeScale(bad);
    EXPECT_EQ(TimeScale(), 0.f);
  }
  // The engine's own time scale does not move tweens: the layer's scale alone does.
  Time::SetTimeScale(3);
  SetTimeScale(1);
  // Half of the move is left, and five frames at a scale of 1 cover it.
  Frames(5);
  EXPECT_NEAR(position().x, 10, 1e-4);
  EXPECT_TRUE(t->IsComplete());
}

TEST_F(TweenTest, ADestroyedTargetEndsItsTweenQuietly) {
  log::Capture log;
  int heard = 0;
  TweenPtr running = LocalMove(rect_, {10, 0, 0}, 1);
  TweenPtr waiting = Fade(image_, 0, 1);
  // The delay outlasts the whole test, so this tween loses its target before it has started.
  waiting->SetDelay(2);
  // A completion adds 100 and an update 1, so either one after the destruction changes `heard`.
  for (auto& t : {running, waiting}) t->OnStart([] {}).OnUpdate([&] { ++heard; }).OnComplete([&] { heard += 100; });
  GameObject* bystander = GameObject::Create("Bystander");
  TweenPtr other = LocalMove(bystander->transform(), {1, 0, 0}, 1);
  // A sequence goes on past an item whose target went.
  SequencePtr seq = MakeSequence();
  // The first item loses its target partway, at about 0.3 s of its 0.5 s. The second can reach its
  // end value only if the sequence carries on from there.
  seq->Append(LocalScale(rect_, {2, 2, 2}, 0.5f)).Append(LocalScale(bystander->transform(), {2, 2, 2}, 0.5f));
  Frames(3);
  Object::Destroy(go_);
  Frames(1);  // the object lives to the end of the frame it is destroyed in
  // Taken after the frame of the destruction, since the target still exists during that frame and
  // its tween may update once more.
  int before = heard;
  // This makes 19 frames, or 1.9 s. The 2 s delay of `waiting` has not run out, so it can be
  // inactive only because its target went. The other move and the sequence, 1 s each, are over.
  Frames(15);
  EXPECT_EQ(heard, before);
  EXPECT_FALSE(running->IsActive());
  EXPECT_FALSE(waiting->IsActive());
  EXPECT_TRUE(other->IsComplete());
  EXPECT_TRUE(seq->IsComplete());
  EXPECT_FLOAT_EQ(bystander->transform()->localScale.x, 2);
  EXPECT_EQ(ActiveCount(), 0);
  // A target that goes away is no error: nothing at Warning or above may be logged.
  for (const auto& line : log.Lines()) EXPECT_LT(line.level, log::Level::Warning) << line.text;
}

TEST_F(TweenTest, SequencesPlaceTweensAndCallbacksOnOneTimeline) {
  std::vector<std::string> heard;
  SequencePtr seq = MakeSequence();
  // The returned lambda outlives the call of `say`, so it holds its own copy of `what`. `heard` is
  // taken by reference and has to outlive the sequence's run.
  auto say = [&](std::string what) { return [&heard, what] { heard.push_back(what); }; };
  TweenPtr across = LocalMove(rect_, {10, 0, 0}, 1), up = LocalMove(rect_, {10, 20, 0}, 0.5f);
  TweenPtr fade = Fade(image_, 0, 1);
  for (auto& t : {across, up, fade}) t->SetEase(Ease::Linear);
  // Append places an item at the current end, and Join starts one together with the item before
  // it. `across` and `fade` run from 0 to 1 s, the pause to 1.5 s, the callback sits at 1.5 s and
  // `up` runs to 2 s.
  seq->Append(across).Join(fade).AppendInterval(0.5f).AppendCallback(say("pause over")).Append(up);
  // An inserted callback has a fixed time, whatever was appended before, and does not lengthen the
  // sequence: the duration stays 2.
  seq->InsertCallback(0.25f, say("quarter")).OnComplete(say("done"));
  EXPECT_FLOAT_EQ(seq->duration(), 2);
  Frames(3);
  EXPECT_NEAR(position().x, 3, 1e-4);
  EXPECT_NEAR(image_->color.a, 0.7f, 1e-4);
  EXPECT_EQ(heard, std::vector<std::string>{"quarter"});
  Frames(12);  // 1.5 s
  EXPECT_FLOAT_EQ(position().x, 10);
  EXPECT_EQ(heard.back(), "pause over");
  EXPECT_NEAR(position().y, 0, 1e-4);  // `up` begins now
  // 0.3 s into the 0.5 s of `up` is 60 % of 20. Its target has x = 10 too, where `across` ended,
  // so x stays put.
  Frames(3);
  EXPECT_NEAR(position().y, 12, 1e-3);
  Frames(2);
  EXPECT_FLOAT_EQ(position().y, 20);
  EXPECT_EQ(heard, (std::vector<std::string>{"quarter", "pause over", "done"}));
  EXPECT_TRUE(across->IsComplete());
  // Once a sequence has played, its timeline is closed, and adding to it throws.
  EXPECT_THROW(seq->Append(LocalMove(rect_, {}, 1)), std::logic_error);  // it has played
}

TEST_F(TweenTest, AYoyoSequenceComesBackAndMeetsItsCallbacksBothWays) {
  int halfway = 0;
  SequencePtr seq = MakeSequence();
  TweenPtr a = LocalMove(rect_, {10, 0, 0}, 0.5f), b = LocalMove(rect_, {10, 10, 0}, 0.5f);
  a->SetEase(Ease::Linear);
  b->SetEase(Ease::Linear);
  // `a` fills 0 to 0.5 s and `b` 0.5 to 1 s, with the callback on the border between them.
  seq->Append(a).InsertCallback(0.5f, [&] { ++halfway; }).Append(b);
  seq->SetLoops(2, LoopType::Yoyo);
  Frames(10);
  EXPECT_EQ(position(), (Vector3{10, 10, 0}));
  // Going back, 0.3 s from the end is 0.7 s on the timeline. That is 0.2 s into `b`, or 40 % of
  // its way, so y is 4, and `a` has not begun to rewind.
  Frames(3);  // 0.3 s back: `b` rewinding
  EXPECT_NEAR(position().y, 4, 1e-4);
  EXPECT_FLOAT_EQ(position().x, 10);
  Frames(7);
  EXPECT_EQ(position(), (Vector3{0, 0, 0}));
  // One call on the way out and one on the way back.
  EXPECT_EQ(halfway, 2);
  EXPECT_TRUE(seq->IsComplete());
}

TEST_F(TweenTest, RotationsTheShortWayTheLongWayAndAddedAboutLocalAxes) {
  auto z = [&] { return rect_->localEulerAngles().z; };
  // Added: −360 about z in 2 s, linear, endless: a clockwise turn every 2 s.
  TweenPtr spin = LocalRotate(rect_, {0, 0, -360}, 2, RotateMode::LocalAxisAdd);
  spin->SetEase(Ease::Linear).SetLoops(-1);
  // A quarter of the 2 s turn is -90 degrees, which the Euler angle reports as 270.
  Frames(5);
  EXPECT_NEAR(z(), 270, 1e-2);
  Frames(15);
  // After a full turn the angle may read just above 0 or just below 360. Adding 180, wrapping and
  // taking 180 off folds both to near 0, so 359.99 becomes -0.01.
  EXPECT_NEAR(std::fmod(z() + 180, 360.f) - 180, 0, 1e-2);
  Frames(5);
  EXPECT_NEAR(z(), 270, 1e-2);
  EXPECT_EQ(spin->completedLoops(), 1);
  // Without the kill this endless tween would go on turning the same rectangle during the checks
  // below.
  spin->Kill();

  // From 350 to 10: the short way is up through 0.
  rect_->set_localEulerAngles({0, 0, 350});
  LocalRotate(rect_, {0, 0, 10}, 1)->SetEase(Ease::Linear);
  // Half of the 20 degrees from 350 up to 10 is 0. The long way down would stand at 180.
  Frames(5);
  EXPECT_NEAR(std::fmod(z() + 180, 360.f) - 180, 0, 1e-2);
  Frames(5);
  EXPECT_NEAR(z(), 10, 1e-2);
  // Beyond 360: every degree between.
  rect_->set_localEulerAngles({0, 0, 0});
  LocalRotate(rect_, {0, 0, 720}, 1, RotateMode::FastBeyond360)->SetEase(Ease::Linear);
  // 30 % of 720 is 216. By the short way, 0 to 720 would be no turn at all.
  Frames(3);
  EXPECT_NEAR(z(), 216, 1e-2);
}

TEST_F(TweenTest, FadesColoursFloatsAndRelativeMoves) {
  // A graphic's alpha from a to b over t seconds, then a call back.
  image_->color = {0.2f, 0.4f, 0.6f, 0.9f};
  int faded = 0;
  // From replaces the current alpha of 0.9 as the start, so the first of three frames gives 1/3.
  Fade(image_, 1, 0.3f)->From(0.f).SetEase(Ease::Linear).OnComplete([&] { ++faded; });
  Frames(1);
  EXPECT_NEAR(image_->color.a, 1 / 3.f, 1e-4);
  Frames(2);
  // A fade leaves red, green and blue as they were.
  EXPECT_EQ(image_->color, (Color{0.2f, 0.4f, 0.6f, 1}));
  EXPECT_EQ(faded, 1);

  ColorTo(image_, {1, 0, 0, 0}, 1)->SetEase(Ease::Linear);
  auto* group = go_->AddComponent<UI::CanvasGroup>();
  Fade(group, 0.5f, 1)->SetEase(Ease::Linear);
  std::vector<float> seen;
  To([&](float v) { seen.push_back(v); }, 100, 200, 0.5f)->SetEase(Ease::Linear);
  // Set before the relative move, which adds its vector to the start: (1, 2, 3) and (10, 0, 0)
  // make (11, 2, 3).
  rect_->localPosition = {1, 2, 3};
  LocalMove(rect_, {10, 0, 0}, 1)->SetRelative().SetEase(Ease::Linear);
  Frames(10);
  EXPECT_EQ(image_->color, (Color{1, 0, 0, 0}));
  EXPECT_FLOAT_EQ(group->alpha, 0.5f);
  // Ten frames but five values: the setter is not called again after the end at 0.5 s. The assert
  // also guards the indexing below.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_NEAR(seen[0], 120, 1e-3);
  EXPECT_FLOAT_EQ(seen[4], 200);
  EXPECT_EQ(position(), (Vector3{11, 2, 3}));
  // A delayed call.
  int called = 0;
  // 0.25 s falls between the second frame at 0.2 s and the third at 0.3 s, so the call comes in
  // the third.
  DelayedCall(0.25f, [&] { ++called; });
  Frames(2);
  EXPECT_EQ(called, 0);
  Frames(1);
  EXPECT_EQ(called, 1);
}

TEST_F(TweenTest, BadSettingsAreClearErrorsAndZeroDurationsEndAtOnce) {
  // Runs `f` and expects an exception whose text contains `named`. The return in the handler skips
  // the failure at the end, which is reached when nothing was thrown.
  auto fails = [](const std::function<void()>& f, const std::string& named) {
    try {
      f();
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
      return;
    }
    ADD_FAILURE() << "no error naming " << named;
  };
  fails([&] { LocalMove(rect_, {1, 0, 0}, -1); }, "LocalMove: the duration");
  fails([&] { Fade(image_, 1, kNaN); }, "Fade: the duration");
  fails([&] { LocalMove(rect_, {kNaN, 0, 0}, 1); }, "is not a number");
  fails([&] { Fade(image_, kNaN, 1); }, "is not a number");
  fails([&] { LocalMove(nullptr, {1, 0, 0}, 1); }, "LocalMove: no target");
  fails([&] { To(nullptr, 0, 1, 1); }, "To: no setter");
  fails([&] { LocalMove(rect_, {}, 1)->SetDelay(-1); }, "SetDelay");
  // A position tween takes no single number. That mismatch is what gets reported, though the
  // number is a NaN as well.
  fails([&] { LocalMove(rect_, {}, 1)->From(kNaN); }, "From: a LocalPosition tween");
  fails([&] { LocalMove(rect_, {}, 1)->From(Vector3{kNaN, 0, 0}); }, "not a number");
  fails([&] { Fade(image_, 1, 1)->SetEase(static_cast<Ease>(99)); }, "99 is no easing curve");
  fails([&] { LocalRotate(rect_, {}, 1, static_cast<RotateMode>(7)); }, "7 is no rotate mode");
  fails([&] { MakeSequence()->Append(nullptr); }, "Append: no tween");
  fails([&] {
    SequencePtr s = MakeSequence();
    s->Append(s);
  }, "cannot hold itself");
  // A tween can belong to one sequence at most, so the second Append has to throw.
  TweenPtr shared = LocalMove(rect_, {}, 1);
  MakeSequence()->Append(shared);
  fails([&] { MakeSequence()->Append(shared); }, "in a sequence already");
  // Clears what the checks above left running, such as `shared` and its sequence, so that the
  // values and the active count below come from the new tweens.
  KillAll();
  Frames(1);

  // No duration: the end value at the first step, completed once, even with endless loops.
  int done = 0;
  LocalMove(rect_, {5, 0, 0}, 0)->OnComplete([&] { ++done; });
  Fade(image_, 0.25f, 0)->SetLoops(-1).OnComplete([&] { ++done; });
  Frames(1);
  EXPECT_FLOAT_EQ(position().x, 5);
  EXPECT_FLOAT_EQ(image_->color.a, 0.25f);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(ActiveCount(), 0);
  // An empty sequence ends at once as well.
  MakeSequence()->OnComplete([&] { ++done; });
  Frames(1);
  EXPECT_EQ(done, 3);
}

TEST_F(TweenTest, AFailingCallbackIsLoggedAndEndsItsTweenOnly) {
  log::Capture log;
  TweenPtr bad = LocalMove(rect_, {10, 0, 0}, 1);
  bad->OnUpdate([] { throw std::runtime_error("boom"); });
  GameObject* other = GameObject::Create("Other");
  TweenPtr good = LocalMove(other->transform(), {10, 0, 0}, 1);
  // The throw does not break the frame loop: `good` is updated in the same frames and gets its
  // full 1 s.
  Frames(12);
  EXPECT_FALSE(bad->IsActive());
  EXPECT_TRUE(good->IsComplete());
  EXPECT_TRUE(log.Contains(log::Level::Error, "boom"));
}

// Moves of UI rectangles survive the layout, which takes a moved local position as the anchored
// position it implies.
TEST_F(TweenTest, ARectangleMovedByATweenStaysWhereTheTweenPutsIt) {
  GameObject* canvas = GameObject::Create("Canvas");
  canvas->AddComponent<RectTransform>()->sizeDelta = {400, 300};
  canvas->AddComponent<UI::Canvas>();
  // Under a canvas the rectangle is subject to the layout. The frame after this lets the layout
  // settle before the tween reads its start.
  go_->transform()->SetParent(canvas->transform());
  Frames(1);
  LocalMove(rect_, {50, -20, 0}, 0.5f)->SetEase(Ease::Linear);
  Frames(5);
  EXPECT_EQ(position(), (Vector3{50, -20, 0}));
  // The layout has taken over the moved local position. If it had kept the old anchored position,
  // it would have put the rectangle back there.
  EXPECT_EQ(rect_->anchoredPosition, (Vector2{50, -20}));
}

}  // namespace
}  // namespace quen::test
