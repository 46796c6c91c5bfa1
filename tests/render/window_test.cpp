// The window path: a desktop window (under a virtual X server in CI) on SDL2's renderer; real SDL
// mouse events reach the event system, a click lands on a button, and the frame reads back.
#include <SDL.h>

#include "platform/ui/event_system.h"
#include "tests/support/render_support.h"

namespace quen::test {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (ctest runs this under xvfb-run)";
    run_ = std::make_unique<Runtime>();
    run_->MakeCurrent();
    Application::SetPersistentDataPath(dir_ / "data");
    run_->config().Set("Engine", "Video", "window");
    run_->config().Set("Engine", "Width", "320");
    run_->config().Set("Engine", "Height", "240");
    DeclareTypes(RenderTestTypes());
  }
  void TearDown() override { run_.reset(); }
  TempDir dir_;
  std::unique_ptr<Runtime> run_;
};

void Push(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x;
    e.motion.y = y;
  } else {
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    e.button.clicks = 1;
  }
  ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

TEST_F(WindowTest, AClickOnAButtonInARealWindow) {
  ASSERT_EQ(GraphicsBackend::Current().name(), "window") << "a window should open on the X display";
  GameObject::Create("EventSystem")->AddComponent<EventSystem>();
  GameObject* canvas = MakeCanvas();
  RectTransform* button = Rect(canvas, "Button", {80, 40}, {60, 40});
  Image* image = AddImage(button, {0, 0.8f, 0, 1});
  int clicks = 0;
  button->gameObject()->AddComponent<Button>()->onClick.Add([&] {
    ++clicks;
    image->color = {0, 0, 1, 1};
  });
  World::Get().RunFrame();
  // The button's centre on the screen: (160 + 60, 120 - 40).
  Push(SDL_MOUSEMOTION, 220, 80);
  Push(SDL_MOUSEBUTTONDOWN, 220, 80);
  Push(SDL_MOUSEBUTTONUP, 220, 80);
  World::Get().RunFrame();
  EXPECT_EQ(clicks, 1);
  Push(SDL_MOUSEBUTTONDOWN, 20, 20);
  Push(SDL_MOUSEBUTTONUP, 20, 20);
  CapturedFrame frame = DrawFrame();
  EXPECT_EQ(clicks, 1) << "a click beside the button";
  EXPECT_EQ(frame.width, 320);
  EXPECT_EQ(frame.height, 240);
  auto px = PixelAt(frame, 220, 80);
  EXPECT_GT(px[2], 200) << "the clicked button turned blue";
  EXPECT_LT(px[1], 50);
  px = PixelAt(frame, 20, 20);
  EXPECT_LT(px[0] + px[1] + px[2], 30) << "black beside it";
}

// A drag with the mouse held down, over several frames, scrolls a scroll view: what the paging
// views and draggable pictures stand on.
TEST_F(WindowTest, AMouseDragScrollsAScrollView) {
  GameObject::Create("EventSystem")->AddComponent<EventSystem>();
  GameObject* canvas = MakeCanvas();
  RectTransform* view = Rect(canvas, "View", {200, 100});
  AddImage(view, {0.2f, 0.2f, 0.2f, 1});
  RectTransform* content = Rect(view->gameObject(), "Content", {600, 100});
  content->anchorMin = content->anchorMax = content->pivot = {0, 0.5f};
  content->anchoredPosition = {0, 0};  // its left edge on the view's
  auto* scroll = view->gameObject()->AddComponent<ScrollRect>();
  scroll->content = content;
  scroll->viewport = view;
  scroll->vertical = false;
  World::Get().RunFrame();
  ASSERT_FLOAT_EQ(scroll->horizontalNormalizedPosition(), 0);

  Push(SDL_MOUSEMOTION, 200, 120);
  Push(SDL_MOUSEBUTTONDOWN, 200, 120);
  World::Get().RunFrame();
  for (int x = 190; x >= 120; x -= 10) {
    Push(SDL_MOUSEMOTION, x, 120);
    World::Get().RunFrame();
  }
  Push(SDL_MOUSEBUTTONUP, 120, 120);
  World::Get().RunFrame();
  // Dragged 80 pixels to the left: the content follows (less whatever the drag threshold kept).
  EXPECT_LT(content->anchoredPosition.x, -40);
  EXPECT_GE(content->anchoredPosition.x, -80);
  EXPECT_GT(scroll->horizontalNormalizedPosition(), 0.1f);
}

TEST_F(WindowTest, EscapeIsTheBackKeyFocusPausesAndClosingQuits) {
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_ESCAPE;
  SDL_PushEvent(&key);
  World::Get().RunFrame();
  EXPECT_TRUE(Input::GetKeyDown(KeyCode::Escape));
  for (Uint8 which : {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_FOCUS_GAINED}) {
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = which;
    SDL_PushEvent(&focus);
    World::Get().RunFrame();
    EXPECT_EQ(World::Get().paused(), which == SDL_WINDOWEVENT_FOCUS_LOST) << "focus lost pauses the application";
  }
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  World::Get().RunFrame();
  EXPECT_TRUE(Application::QuitRequested());
  Application::ClearQuitRequest();
}

TEST_F(WindowTest, AResizeChangesTheScreenAndTheFrame) {
  auto& backend = dynamic_cast<GraphicsBackend&>(GraphicsBackend::Current());
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  e.window.data1 = 400;
  e.window.data2 = 300;
  SDL_PushEvent(&e);
  MakeCanvas();
  CapturedFrame frame = DrawFrame();
  EXPECT_EQ(Screen::width(), 400);
  EXPECT_EQ(Screen::height(), 300);
  EXPECT_EQ(frame.width, 400);
  EXPECT_EQ(backend.device()->height(), 300);
}

}  // namespace
}  // namespace quen::test
