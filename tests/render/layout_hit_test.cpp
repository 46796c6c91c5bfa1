// Hit-testing follows the layout: a button is hit where it is drawn and missed where it is not.
#include "tests/support/render_support.h"

#include "platform/ui/event_system.h"
#include "platform/ui/layout.h"

namespace quen::test {
namespace {

class HitTest : public RenderTest {
 protected:
  void SetUp() override {
    Screen::SetSize(400, 300);
    events_ = GameObject::Create("EventSystem")->AddComponent<EventSystem>();
    canvas_ = MakeCanvas();
    button_ = Rect(canvas_, "Button", {60, 40});
    AddImage(button_, {1, 0, 0, 1});
    button_->gameObject()->AddComponent<Button>()->onClick.Add([this] { ++clicks_; });
  }
  void TearDown() override { Screen::SetSize(Screen::kDefaultWidth, Screen::kDefaultHeight); }
  // Clicks a screen pixel (origin top-left) and says whether the button heard it; the pixel there
  // must be the button's red exactly when it did.
  bool ClickAt(const CapturedFrame& frame, int x, int y) {
    int before = clicks_;
    events_->InjectScreenPointerDown({static_cast<float>(x), static_cast<float>(y)});
    events_->InjectScreenPointerUp({static_cast<float>(x), static_cast<float>(y)});
    bool hit = clicks_ > before;
    auto px = PixelAt(frame, x, y);
    bool red = px[0] > 200 && px[1] < 50 && px[2] < 50;
    EXPECT_EQ(hit, red) << "pixel (" << x << ", " << y << ") is " << (red ? "" : "not ") << "drawn red";
    return hit;
  }
  EventSystem* events_ = nullptr;
  GameObject* canvas_ = nullptr;
  RectTransform* button_ = nullptr;
  int clicks_ = 0;
};

TEST_F(HitTest, FollowsAnchoredPositionScaleRotationAndMasks) {
  struct Case {
    const char* what;
    std::function<void(RectTransform*)> change;
    std::vector<std::pair<int, int>> hits, misses;
  };
  const Case cases[] = {
      {"centred", [](RectTransform*) {}, {{200, 150}, {175, 135}}, {{240, 150}, {200, 180}}},
      {"moved by anchoredPosition", [](RectTransform* b) { b->anchoredPosition = {100, 50}; },
       {{300, 100}, {275, 85}}, {{200, 150}, {300, 150}}},
      {"scaled twice", [](RectTransform* b) { b->localScale = {2, 2, 1}; }, {{255, 150}, {200, 185}}, {{265, 150}, {200, 195}}},
      {"rotated 90 degrees", [](RectTransform* b) { b->localRotation = Quaternion::Euler({0, 0, 90}); },
       {{200, 125}, {215, 175}}, {{230, 150}, {170, 150}}},
      {"anchored to the corner", [](RectTransform* b) { b->anchorMin = b->anchorMax = {1, 1}; b->pivot = {1, 1}; },
       {{395, 5}, {345, 35}}, {{200, 150}, {335, 45}}},
      // Stretched over the canvas, then pulled in by its corners' offsets: x 20 to 100, y 30 to
      // 100 from the bottom (screen rows 200 to 270), wherever its pivot is.
      {"stretched and inset by offsets",
       [](RectTransform* b) {
         b->pivot = {0.25f, 0.75f};
         b->anchorMin = {0, 0};
         b->anchorMax = {1, 1};
         b->SetOffsetMin({20, 30});
         b->SetOffsetMax({-300, -200});
       },
       {{25, 265}, {95, 205}}, {{15, 235}, {105, 235}, {60, 195}, {60, 275}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    button_->anchoredPosition = {};
    button_->localScale = {1, 1, 1};
    button_->localRotation = Quaternion();
    button_->anchorMin = button_->anchorMax = button_->pivot = {0.5f, 0.5f};
    button_->sizeDelta = {60, 40};
    c.change(button_);
    CapturedFrame frame = DrawFrame();
    for (auto [x, y] : c.hits) EXPECT_TRUE(ClickAt(frame, x, y)) << x << ", " << y;
    for (auto [x, y] : c.misses) EXPECT_FALSE(ClickAt(frame, x, y)) << x << ", " << y;
  }
}

TEST_F(HitTest, AMaskHidesThePartOutsideIt) {
  RectTransform* view = Rect(canvas_, "View", {40, 100});
  view->gameObject()->AddComponent<Mask>()->showMaskGraphic = false;
  AddImage(view, {0, 0, 0, 1});
  button_->transform()->SetParent(view);
  CapturedFrame frame = DrawFrame();
  EXPECT_TRUE(ClickAt(frame, 200, 150));
  EXPECT_TRUE(ClickAt(frame, 185, 140));
  EXPECT_FALSE(ClickAt(frame, 225, 150)) << "inside the button, outside the mask";
  EXPECT_FALSE(ClickAt(frame, 175, 150));
  // Turned by 45 degrees, the mask clips to the upright box around it, and the pointer reaches
  // what is drawn there, also beyond the turned rectangle itself.
  view->localRotation = Quaternion::Euler({0, 0, 45});
  frame = DrawFrame();
  EXPECT_TRUE(ClickAt(frame, 200, 150));
  EXPECT_TRUE(ClickAt(frame, 218, 132)) << "in the button, outside the turned mask, inside its box";
  EXPECT_FALSE(ClickAt(frame, 260, 150)) << "beside the button";
}

TEST_F(HitTest, MovedSinceTheLastFrameIsHitWhereItWasDrawn) {
  CapturedFrame frame = DrawFrame();
  button_->anchoredPosition = {100, 0};
  EXPECT_TRUE(ClickAt(frame, 200, 150)) << "the frame on screen still shows it in the middle";
  frame = DrawFrame();
  EXPECT_FALSE(ClickAt(frame, 200, 150));
  EXPECT_TRUE(ClickAt(frame, 300, 150));
  EXPECT_FLOAT_EQ(button_->localPosition.x, 100) << "the layout placed it";
}

// Canvases are drawn and hit in sorting order, the hierarchy only breaking ties; a nested canvas
// that overrides sorting comes out of its parent's place.
TEST_F(HitTest, CanvasesAreDrawnAndHitInSortingOrder) {
  GameObject* front = MakeCanvas("Front");
  RectTransform* cover = Rect(front, "Cover", {200, 200});
  AddImage(cover, {0, 0, 1, 1});
  int covered = 0;
  cover->gameObject()->AddComponent<Button>()->onClick.Add([&] { ++covered; });
  auto* lower = canvas_->GetComponent<Canvas>();
  auto* upper = front->GetComponent<Canvas>();

  EXPECT_FALSE(ClickAt(DrawFrame(), 200, 150)) << "the later canvas covers the button";
  EXPECT_EQ(covered, 1);
  lower->sortingOrder = 1;
  EXPECT_TRUE(ClickAt(DrawFrame(), 200, 150)) << "a higher sorting order comes first";
  EXPECT_EQ(covered, 1);
  lower->sortingOrder = 0;
  upper->sortingOrder = -1;
  EXPECT_TRUE(ClickAt(DrawFrame(), 200, 150));

  // The button in a canvas of its own under the lower canvas, overriding the sorting.
  upper->sortingOrder = 5;
  auto* own = button_->gameObject()->AddComponent<Canvas>();
  own->overrideSorting = true;
  own->sortingOrder = 6;
  EXPECT_TRUE(ClickAt(DrawFrame(), 200, 150)) << "its own order lifts it over the cover";
  own->overrideSorting = false;
  EXPECT_FALSE(ClickAt(DrawFrame(), 200, 150)) << "without the override it sorts with its parent";
  EXPECT_EQ(covered, 2);
}

TEST_F(HitTest, LocalPositionMovedByCodeBecomesTheAnchoredPosition) {
  DrawFrame();
  button_->localPosition = {-50, 20, 0};
  DrawFrame();
  EXPECT_EQ(button_->anchoredPosition, Vector2(-50, 20));
  // A zero or negative size draws nothing and takes no hits.
  button_->sizeDelta = {-10, 40};
  CapturedFrame frame = DrawFrame();
  EXPECT_FALSE(ClickAt(frame, 150, 130));
}

}  // namespace
}  // namespace quen::test
