// The motion helpers: the flip-book's frames, wrap and loop delay; the spinners; Bézier points
// against the curves' closed forms.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/base/log.h"
#include "platform/tween/tween.h"
#include "tests/ui_widgets/widget_fixture.h"
#include "ui/widgets/bezier_utils.h"
#include "ui/widgets/frame_animation.h"
#include "ui/widgets/spinners.h"

namespace quen::test {
namespace {

using namespace engine;

class FlipBookTest : public WidgetTest {
 protected:
  FlipBookTest() {
    auto texture = std::make_shared<Texture2D>(64, 64);
    for (int i = 0; i < 3; ++i)
      frames_.push_back(std::make_shared<Sprite>("f" + std::to_string(i), texture, engine::Rect(0, 0, 10.f * (i + 1), 8)));
    go_ = GameObject::Create("Coin");
    go_->AddComponent<RectTransform>();
    image_ = go_->AddComponent<UI::Image>();
    book_ = go_->AddComponent<FrameAnimation_quen>();
    book_->interval = 0.25f;  // two frames of 1/8 s
  }
  // The frame shown after each of `n` frames.
  std::vector<int> Shown(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
      Frames(1);
      auto it = std::find(frames_.begin(), frames_.end(), image_->sprite);
      out.push_back(it == frames_.end() ? -1 : static_cast<int>(it - frames_.begin()));
    }
    return out;
  }
  std::vector<std::shared_ptr<Sprite>> frames_;
  GameObject* go_;
  UI::Image* image_;
  FrameAnimation_quen* book_;
};

TEST_F(FlipBookTest, ThreeFramesEachForItsIntervalThenItStopsOnTheLast) {
  book_->setFrameList(frames_);
  EXPECT_EQ(image_->sprite, frames_[0]);
  EXPECT_EQ(image_->rectTransform()->sizeDelta, (Vector2{10, 8}));  // the sprite's native size
  EXPECT_EQ(Shown(7), (std::vector<int>{0, 1, 1, 2, 2, 2, 2}));
  EXPECT_FALSE(book_->isPlaying);
  EXPECT_EQ(image_->rectTransform()->sizeDelta, (Vector2{30, 8}));
  // Cleared, the image keeps its frame; a new list plays from the first.
  book_->clearFrameList();
  EXPECT_EQ(Shown(2), (std::vector<int>{2, 2}));
  book_->setFrameList(frames_);
  EXPECT_TRUE(book_->isPlaying);
  EXPECT_EQ(Shown(2), (std::vector<int>{0, 1}));
}

TEST_F(FlipBookTest, ALoopPausesOnItsFirstFrameAfterEachWrap) {
  book_->isLoop = true;
  book_->loopDelay = 0.5f;
  book_->setFrameList(frames_);
  // Frames 1 and 2 for 0.25 s each; frame 0, after a wrap, for 0.5 + 0.25 s.
  EXPECT_EQ(Shown(14), (std::vector<int>{0, 1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 1, 1, 2}));
  EXPECT_TRUE(book_->isPlaying);
}

TEST_F(FlipBookTest, NoFramesNoImageAndAChangedListAreDefined) {
  log::Capture log;
  book_->setFrameList({});
  Frames(5);
  EXPECT_EQ(image_->sprite, nullptr);
  // An object without an image: nothing shown, no error.
  GameObject* bare = GameObject::Create("Bare");
  auto* lone = bare->AddComponent<FrameAnimation_quen>();
  lone->setFrameList(frames_);
  Frames(5);
  EXPECT_FALSE(lone->isPlaying);  // played through
  // The list shortened behind the count's back: past its end nothing is shown.
  book_->setFrameList(frames_);
  book_->frameList.resize(1);
  Frames(4);
  EXPECT_EQ(image_->sprite, frames_[0]);
  // A zero interval steps once a frame.
  book_->interval = 0;
  book_->setFrameList(frames_);
  EXPECT_EQ(Shown(2), (std::vector<int>{1, 2}));
  for (const auto& line : log.Lines()) EXPECT_LT(line.level, log::Level::Error) << line.text;
}

TEST_F(WidgetTest, SpinnersTurnAboutTheirAxes) {
  GameObject* coin = GameObject::Create("Coin");
  coin->transform()->set_eulerAngles({0, 30, 0});
  auto* rotate = coin->AddComponent<Rotate>();
  Frames(8);  // 1 s: the first frame starts it and turns it too
  EXPECT_NEAR(rotate->angle.y, 130, 1e-3);
  EXPECT_NEAR(coin->transform()->eulerAngles().y, 130, 1e-2);

  GameObject* glow = GameObject::Create("Glow");
  glow->transform()->localRotation = Quaternion::Euler(0, 0, 45);
  tween::LocalScale(glow->transform(), {3, 3, 3}, 10);  // stopped when the effect starts
  GameObject* holder = GameObject::Create("Effect");
  holder->AddComponent<RotatingEffect_quen>()->RotaingImage = glow;
  Frames(4);  // 0.5 s: a quarter turn clockwise, from upright
  auto z = [&] { return glow->transform()->localEulerAngles().z; };
  EXPECT_NEAR(z(), 270, 1e-2);
  EXPECT_EQ(glow->transform()->localScale, (Vector3{1, 1, 1}));
  Frames(12);
  EXPECT_NEAR(std::remainder(z(), 360.f), 0, 1e-2) << "a turn every two seconds";
  Frames(4);
  EXPECT_NEAR(z(), 270, 1e-2);
}

TEST(Bezier, PointsAgainstTheClosedForm) {
  using V = Vector3;
  auto quad = BezierUtils_quen::GetBeizerList({0, 0, 0}, {1, 2, 0}, {2, 0, 0}, 4);
  EXPECT_EQ(quad, (std::vector<V>{{0.5f, 0.75f, 0}, {1, 1, 0}, {1.5f, 0.75f, 0}, {2, 0, 0}}));
  // The cubic one, against (1−t)³p0 + 3(1−t)²t p1 + 3(1−t)t² p2 + t³p3 in double precision.
  V p0{-3, 1, 2}, p1{0, 7, -1}, p2{5, -2, 4}, p3{9, 3, 0};
  auto cubic = BezierUtils_quen::GetBeizerList2(p0, p1, p2, p3, 7);
  ASSERT_EQ(cubic.size(), 7u);
  for (int i = 1; i <= 7; ++i) {
    double t = i / 7.0, u = 1 - t;
    auto at = [&](float a, float b, float c, float d) { return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d; };
    const V& got = cubic[static_cast<size_t>(i - 1)];
    EXPECT_NEAR(got.x, at(p0.x, p1.x, p2.x, p3.x), 1e-5) << i;
    EXPECT_NEAR(got.y, at(p0.y, p1.y, p2.y, p3.y), 1e-5) << i;
    EXPECT_NEAR(got.z, at(p0.z, p1.z, p2.z, p3.z), 1e-5) << i;
  }
  EXPECT_EQ(cubic.back(), p3);
  EXPECT_TRUE(BezierUtils_quen::GetBeizerList(p0, p1, p2, 0).empty());
  EXPECT_TRUE(BezierUtils_quen::GetBeizerList2(p0, p1, p2, p3, -5).empty());
  EXPECT_THROW(BezierUtils_quen::GetBeizerList(p0, p1, p2, 1 << 30), std::invalid_argument);
}

TEST_F(WidgetTest, ScriptsGetBezierPointsAsASequence) {
  EXPECT_EQ(Eval(R"(
    local V = CS.Engine.Vector3
    local points = CS.BezierUtils_quen.GetBeizerList(V(0, 0, 0), V(1, 2, 0), V(2, 0, 0), 4)
    local out = {}
    for i, p in ipairs(points) do out[i] = string.format("%g,%g", p.x, p.y) end
    return #points .. ": " .. table.concat(out, " "))"),
            "4: 0.5,0.75 1,1 1.5,0.75 2,0");
}

}  // namespace
}  // namespace quen::test
