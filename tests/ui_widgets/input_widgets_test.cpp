// The input widgets under pointer gestures played over frames of the virtual clock: the paging
// scroller, the button with long press and repeat, the drag relay and the pass-through.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/base/log.h"
#include "tests/ui_widgets/widget_fixture.h"
#include "ui/widgets/button_sp.h"
#include "ui/widgets/page_view.h"
#include "ui/widgets/touch_widgets.h"

namespace quen::test {
namespace {

using namespace engine;
using namespace engine::UI;

// A 720-wide page view at the origin with `pages` pages of 720 × 300 side by side in its
// content (anchored at its left edge), each an image the pointer hits.
std::string PageViewTree(int pages, const std::string& extra = "") {
  std::string items;
  for (int i = 0; i < pages; ++i)
    items += std::string(i ? "," : "") + R"({"name": "Page)" + std::to_string(i) + R"(", "components": [
      {"type": "Engine.RectTransform", "fields": {"anchorMin": [0, 0.5], "anchorMax": [0, 0.5], "sizeDelta": [720, 300],
       "anchoredPosition": [)" + std::to_string(360 + 720 * i) + R"(, 0]}}, {"type": "Engine.UI.Image"}]})";
  return R"([{"name": "Pages", "components": [
      {"type": "Engine.RectTransform", "fields": {"sizeDelta": [720, 300]}},
      {"type": "Engine.UI.Image", "fields": {"color": "#00000000"}},
      {"type": "Engine.UI.ScrollRect", "fields": {"content": {"ref": "Pages/Content", "component": "Engine.RectTransform"},
                                                 "vertical": false}},
      {"type": "PageView_quen")" + extra + R"(}],
    "children": [{"name": "Content", "components": [{"type": "Engine.RectTransform", "fields": {
      "anchorMin": [0, 0.5], "anchorMax": [0, 0.5], "pivot": [0, 0.5], "sizeDelta": [)" + std::to_string(720 * pages) +
         R"(, 300]}}], "children": [)" + items + "]}]}]";
}

class PageViewTest : public WidgetTest {
 protected:
  PageView_quen* Make(int pages, const std::string& extra = "") {
    screen_ = Screen(PageViewTree(pages, extra));
    view_ = On<PageView_quen>(screen_, "Pages");
    view_->OnPageChanged = [this](int page) { changes_.emplace_back(page, Frame()); };
    return view_;
  }
  float position() const { return view_->scrollView()->horizontalNormalizedPosition(); }
  GameObject* screen_ = nullptr;
  PageView_quen* view_ = nullptr;
  std::vector<std::pair<int, int64_t>> changes_;  // page, frame
};

TEST_F(PageViewTest, PagesAreSpacedAlongTheScrollRange) {
  Make(4);
  const auto& at = view_->pagePositions();
  ASSERT_EQ(at.size(), 4u);
  EXPECT_FLOAT_EQ(at[0], 0);
  EXPECT_FLOAT_EQ(at[1], 1 / 3.f);
  EXPECT_FLOAT_EQ(at[2], 2 / 3.f);
  EXPECT_FLOAT_EQ(at[3], 1);
  // A fifth page added and laid out: 720 a page, five positions.
  GameObject* extra = GameObject::Create("Page4");
  extra->AddComponent<RectTransform>();
  view_->addItem(extra);
  EXPECT_EQ(view_->pagePositions().size(), 4u);  // not rebuilt by addItem
  view_->refreshLayout();
  EXPECT_EQ(view_->scrollView()->content->sizeDelta, (Vector2{3600, 0}));
  EXPECT_EQ(view_->pagePositions().size(), 5u);
  EXPECT_FLOAT_EQ(view_->pagePositions()[1], 0.25f);
}

TEST_F(PageViewTest, ADragSnapsToThePageNearestWhereItWasGoingWhateverItsSpeed) {
  struct Case {
    float sensitivity;
    int frames;  // of the move: its speed
    int page;
  };
  // 300 units left is 0.139 of the range: page 0 is nearest; counted twice (sensitivity 1),
  // 0.278, page 1 is.
  for (const Case& c : std::vector<Case>{{0, 3, 0}, {0, 30, 0}, {1, 3, 1}, {1, 30, 1}}) {
    SCOPED_TRACE(testing::Message() << "sensitivity " << c.sensitivity << ", " << c.frames << " frames");
    Make(4);
    view_->sensitivity = c.sensitivity;
    PointerGesture drag, lift;
    drag.Down({0, 0})->MoveTo({-300, 0}, c.frames);
    lift.Up();
    Play(drag);
    EXPECT_NEAR(position(), 300 / 2160.f, 1e-4);  // where the finger lifts
    Play(lift);
    EXPECT_EQ(view_->currentPageIndex(), c.page);
    EXPECT_FALSE(view_->settled());  // the first of the snap's two frames (1 / smooting = 0.25 s)
    Frames(1);
    EXPECT_TRUE(view_->settled());
    EXPECT_FLOAT_EQ(position(), view_->pagePositions()[static_cast<size_t>(c.page)]);
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0].first, c.page);
    changes_.clear();
    Object::DestroyImmediate(screen_);
  }
}

TEST_F(PageViewTest, ItTurnsOnItsOwnAfterItsDelayAndPausesWhileDragged) {
  Make(3, R"(, "fields": {"isAutoRolling": true, "AutoRollingDelay": 2})");
  Frames(100);
  // The first turn 5 s after the start (the view is settled from the beginning); then one every
  // 2 s of settled time, the snaps' 0.25 s between not counted: 0, 1, 2, 0.
  ASSERT_GE(changes_.size(), 4u);
  std::vector<int> pages;
  for (auto& [page, frame] : changes_) pages.push_back(page);
  EXPECT_EQ(std::vector<int>(pages.begin(), pages.begin() + 4), (std::vector<int>{0, 1, 2, 0}));
  double first = changes_[0].second * kFrame;
  EXPECT_GE(first, 5.0);
  EXPECT_LE(first, 5.0 + 2 * kFrame);
  for (size_t i = 1; i < 4; ++i) {
    double gap = (changes_[i].second - changes_[i - 1].second) * kFrame;
    EXPECT_GE(gap, 2.25 - kFrame) << i;
    EXPECT_LE(gap, 2.25 + kFrame) << i;
  }
  // A drag held for 10 s: no turn meanwhile; then the next one 2 s after the view settles.
  changes_.clear();
  PointerGesture hold;
  hold.Down({0, 0})->MoveTo({-40, 0}, 2)->Wait(80);
  Play(hold);
  EXPECT_TRUE(view_->dragging());
  EXPECT_TRUE(changes_.empty());
  PointerGesture lift;
  lift.Up();
  Play(lift);
  int64_t released = Frame();
  size_t during = changes_.size();  // the release itself may choose a page
  Frames(30);
  ASSERT_GT(changes_.size(), during);
  double after = (changes_.back().second - released) * kFrame;
  EXPECT_GE(after, 2.25 - kFrame);
  EXPECT_LE(after, 2.25 + kFrame);
}

// A button on a page: a tap clicks it; a drag, here a gesture a script plays, takes the pointer
// from it (it hears its release when the drag begins) and turns no click into the button.
TEST_F(PageViewTest, ADragTakesThePointerFromAButtonOnAPage) {
  Make(3);
  auto* button = screen_->transform()->Find("Pages/Content/Page0")->gameObject()->AddComponent<ButtonSP>();
  int downs = 0, clicks = 0, cancels = 0;
  button->PointDown.Add([&] { ++downs; });
  button->PointClick.Add([&] { ++clicks; });
  button->PointCancel.Add([&] { ++cancels; });
  Eval(R"(
    local g = CS.Engine.EventSystems.PointerGesture()
    g:Down({x = 0, y = 0}):MoveTo({x = -300, y = 0}, 3):Up()
    CS.Engine.EventSystems.EventSystem.current:Play(g)
    assert(CS.Engine.EventSystems.EventSystem.current.gestureFramesLeft == 5)
  )");
  Frames(5);
  EXPECT_EQ(events_->gestureFramesLeft(), 0);
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(cancels, 0);
  EXPECT_FALSE(button->pressed());
  EXPECT_EQ(view_->currentPageIndex(), 0);  // 300 of 1440: nearest the first page
  Frames(2);
  events_->InjectClick({0, 0});
  EXPECT_EQ(clicks, 1);
}

TEST_F(PageViewTest, PageToJumpsAndAnUnknownPageOnlyWarns) {
  Make(4);
  view_->pageTo(2);
  EXPECT_FLOAT_EQ(position(), 2 / 3.f);
  view_->pageTo(2);
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].first, 2);
  for (int bad : {-1, 4, 1000}) {
    log::Capture log;
    view_->pageTo(bad);
    EXPECT_TRUE(log.Contains(log::Level::Warning, "页码不存在")) << bad;
  }
  EXPECT_EQ(view_->currentPageIndex(), 2);
}

TEST_F(PageViewTest, NoPagesAndNoScrollViewAreDefined) {
  // No pages: the two ends stand as pages; turning and dragging go on between them.
  Make(0, R"(, "fields": {"isAutoRolling": true, "AutoRollingDelay": 0.5})");
  EXPECT_EQ(view_->pagePositions(), (std::vector<float>{0, 1}));
  Frames(80);
  EXPECT_GE(changes_.size(), 2u);
  PointerGesture g;
  g.Down({0, 0})->MoveTo({-200, 0}, 4)->Up();
  Play(g);
  Frames(4);
  EXPECT_TRUE(view_->settled());
  // No scroll view on the object: an error naming it, then nothing.
  log::Capture log;
  GameObject* bare = GameObject::Create("Bare");
  bare->AddComponent<RectTransform>();
  auto* lone = bare->AddComponent<PageView_quen>();
  EXPECT_TRUE(log.Contains(log::Level::Error, "Bare"));
  PointerEventData e;
  lone->OnBeginDrag(e);
  lone->OnEndDrag(e);
  lone->refreshLayout();
  lone->pageTo(0);
  Frames(2);
}

class ButtonTest : public WidgetTest {
 protected:
  ButtonTest() {
    screen_ = Screen(R"([{"name": "Spin", "components": [
        {"type": "Engine.RectTransform", "fields": {"sizeDelta": [200, 100]}}, {"type": "Engine.UI.Image"},
        {"type": "ButtonSP", "fields": {"holdEventTime": 1}}]}])");
    button_ = On<ButtonSP>(screen_, "Spin");
    for (auto [event, name] : std::vector<std::pair<Event*, std::string>>{{&button_->PointDown, "down"},
                                                                          {&button_->PointCancel, "cancel"},
                                                                          {&button_->PointClick, "click"},
                                                                          {&button_->PointHold, "hold"},
                                                                          {&button_->PointMove, "move"}})
      event->Add([this, name = name] { heard_.emplace_back(name, Frame()); });
  }
  int Count(const std::string& name) const {
    return static_cast<int>(std::count_if(heard_.begin(), heard_.end(), [&](auto& h) { return h.first == name; }));
  }
  int64_t FrameOf(const std::string& name) const {
    for (auto& h : heard_)
      if (h.first == name) return h.second;
    return -1;
  }
  GameObject* screen_;
  ButtonSP* button_;
  std::vector<std::pair<std::string, int64_t>> heard_;
};

TEST_F(ButtonTest, ALongPressHoldsAndRepeatsAndIsNoClick) {
  // Pressed for 1.5 s (12 frames of 1/8 s): down, hold once 1 s in, move every frame from 0.2 s
  // on (the second frame), no click on release.
  PointerGesture g;
  g.Down({0, 0})->Wait(11)->Up();
  int64_t start = Frame() + 1;
  Play(g);
  EXPECT_EQ(FrameOf("down"), start);
  EXPECT_EQ(FrameOf("hold"), start + 7);  // the 8th frame: 1 s pressed
  EXPECT_EQ(Count("hold"), 1);
  EXPECT_EQ(FrameOf("move"), start + 1);
  EXPECT_EQ(Count("move"), 11);
  EXPECT_EQ(Count("click"), 0);
  EXPECT_EQ(Count("cancel"), 0);
  EXPECT_TRUE(button_->longPressHappened());
}

TEST_F(ButtonTest, AShortPressRepeatsThenClicks) {
  PointerGesture g;
  g.Down({0, 0})->Wait(3)->Up();  // 0.5 s
  Play(g);
  EXPECT_EQ(Count("down"), 1);
  EXPECT_EQ(Count("hold"), 0);
  EXPECT_EQ(Count("move"), 3);
  EXPECT_EQ(Count("click"), 1);
  EXPECT_EQ(heard_.back().first, "click");
}

TEST_F(ButtonTest, SlidingOffAndReleasingOutsideCancels) {
  PointerGesture g;
  g.Down({0, 0})->MoveTo({300, 0}, 1)->Wait(10)->Up();
  Play(g);
  EXPECT_EQ(Count("cancel"), 1);
  EXPECT_EQ(Count("click"), 0);
  EXPECT_EQ(Count("hold"), 0);  // leaving stopped the long-press watch; it did not resume
  // Back in before the release: no cancel, and a click.
  heard_.clear();
  PointerGesture back;
  back.Down({0, 0})->MoveTo({300, 0}, 1)->MoveTo({0, 0}, 1)->Up();
  Play(back);
  EXPECT_EQ(Count("cancel"), 0);
  EXPECT_EQ(Count("click"), 1);
  // Not interactable: presses, releases and clicks are ignored.
  heard_.clear();
  button_->interactable = false;
  PointerGesture tap;
  tap.Down({0, 0})->Wait(12)->Up();
  Play(tap);
  EXPECT_TRUE(heard_.empty());
}

TEST_F(ButtonTest, ScriptsReplaceAndAddListeners) {
  lua::PushObject(lua::LuaEnv::Get().L(), button_);
  lua_setglobal(lua::LuaEnv::Get().L(), "spin");
  Eval(R"(
    clicks, holds = 0, 0
    spin.PointClick = function() clicks = clicks + 1 end     -- replaces the native listener
    spin:PointHold("+", function() holds = holds + 1 end)
  )");
  PointerGesture g;
  g.Down({0, 0})->Up()->Down({0, 0})->Wait(9)->Up();
  Play(g);
  EXPECT_EQ(Eval("return clicks .. ' ' .. holds"), "1 1");
  EXPECT_EQ(Count("click"), 0);
  Eval("spin.PointClick = nil");
  EXPECT_EQ(button_->PointClick.Count(), 0u);
}

TEST_F(WidgetTest, PassThroughEventsReachWhatLiesBeneath) {
  GameObject* screen = Screen(R"([
    {"name": "Beneath", "components": [{"type": "Engine.RectTransform", "fields": {"sizeDelta": [300, 300]}},
      {"type": "Engine.UI.Image"}, {"type": "Engine.UI.Button"}]},
    {"name": "Spin", "components": [{"type": "Engine.RectTransform", "fields": {"sizeDelta": [200, 200]}},
      {"type": "Engine.UI.Image"}, {"type": "ButtonSP"}]},
    {"name": "Cover", "components": [{"type": "Engine.RectTransform", "fields": {"sizeDelta": [100, 100]}},
      {"type": "Engine.UI.Image"}, {"type": "PostClickEvent_quen"}],
      "children": [{"name": "Label", "components": [{"type": "Engine.RectTransform", "fields": {"sizeDelta": [40, 40]}},
                                                     {"type": "Engine.UI.Image"}]}]}
  ])");
  int clicks = 0, downs = 0, spins = 0;
  On<Button>(screen, "Beneath")->onClick.Add([&] { ++clicks; });
  On<ButtonSP>(screen, "Spin")->PointDown.Add([&] { ++downs; });
  On<ButtonSP>(screen, "Spin")->PointClick.Add([&] { ++spins; });
  events_->InjectClick({30, 30});  // on the cover, away from its label
  EXPECT_EQ(clicks, 1);            // once: the button beneath hears the click, not a submit too
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(spins, 1);
  events_->InjectClick({0, 0});  // on the label: the cover heard it from its child, and passes it on once
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(spins, 2);
  events_->InjectClick({80, 0});  // beside the cover: the press goes to ButtonSP itself
  EXPECT_EQ(spins, 3);
  EXPECT_EQ(clicks, 2);  // and nothing passes it on
}

TEST_F(WidgetTest, ADragRelayHandsThePointerToItsListeners) {
  GameObject* screen = Screen(R"([{"name": "Card", "components": [
      {"type": "Engine.RectTransform", "fields": {"sizeDelta": [200, 200]}}, {"type": "Engine.UI.Image"},
      {"type": "ImageDrager_quen"}]}])");
  auto* drager = On<ImageDrager_quen>(screen, "Card");
  std::vector<std::string> heard;
  drager->setOnBeginDragListener([&](PointerEventData* e) { heard.push_back("begin " + std::to_string(int(e->position.x))); });
  drager->setOnEndDragListener([&](PointerEventData* e) { heard.push_back("end " + std::to_string(int(e->position.x))); });
  lua::PushObject(lua::LuaEnv::Get().L(), drager);
  lua_setglobal(lua::LuaEnv::Get().L(), "drager");
  Eval(R"(
    moves = {}
    drager:setOnDragListener(function(e) moves[#moves + 1] = math.floor(e.position.x) end)
  )");
  PointerGesture g;
  g.Down({0, 0})->MoveTo({60, 0}, 3)->Up();
  Play(g);
  EXPECT_EQ(heard, (std::vector<std::string>{"begin 20", "end 60"}));
  EXPECT_EQ(Eval("return table.concat(moves, ',')"), "20,40,60");
  // Each setter replaces: one listener each.
  drager->setOnDragListener(nullptr);
  EXPECT_EQ(drager->onDrag->listenerCount(), 0u);
  EXPECT_EQ(drager->onBeginDrag->listenerCount(), 1u);
}

}  // namespace
}  // namespace quen::test
