#include <gtest/gtest.h>

#include "platform/core/scene_loader.h"
#include "platform/ui/ui_components.h"
#include "tests/ui_lua/ui_lua_fixture.h"

namespace quen::test {
namespace {

using namespace engine::UI;

// A 400 × 300 canvas at the origin; children are placed by localPosition (their pivot), 100 × 40.
constexpr const char* kScreen = R"({"format": "quen.tree", "version": 1, "root": {"name": "Canvas",
  "components": [{"type": "Engine.RectTransform", "fields": {"sizeDelta": [400, 300]}}, {"type": "Engine.Canvas"}],
  "children": [
    {"name": "Ok", "components": [
      {"type": "Engine.RectTransform", "fields": {"localPosition": [-100, 0, 0], "sizeDelta": [100, 40]}},
      {"type": "Engine.UI.Image"}, {"type": "Engine.UI.Button"}],
      "children": [{"name": "Label", "components": [{"type": "Engine.RectTransform", "fields": {"sizeDelta": [100, 40]}},
                                                     {"type": "Engine.UI.Text", "fields": {"text": "OK", "raycastTarget": false}}]}]},
    {"name": "Cover", "components": [
      {"type": "Engine.RectTransform", "fields": {"localPosition": [100, 0, 0], "sizeDelta": [100, 40]}},
      {"type": "Engine.UI.Image"}, {"type": "Engine.UI.Button"}]},
    {"name": "Top", "components": [
      {"type": "Engine.RectTransform", "fields": {"localPosition": [120, 0, 0], "sizeDelta": [100, 40]}},
      {"type": "Engine.UI.Image"}, {"type": "Engine.UI.Toggle"}]},
    {"name": "Pick", "components": [
      {"type": "Engine.RectTransform", "fields": {"localPosition": [0, 100, 0], "sizeDelta": [100, 40]}},
      {"type": "Engine.UI.Image"},
      {"type": "Engine.UI.Dropdown", "fields": {"options": ["red", "green"], "captionText": {"ref": "Pick/Caption", "component": "Engine.UI.Text"}}}],
      "children": [{"name": "Caption", "components": [{"type": "Engine.RectTransform"}, {"type": "Engine.UI.Text", "fields": {"raycastTarget": false}}]}]},
    {"name": "Volume", "components": [
      {"type": "Engine.RectTransform", "fields": {"localPosition": [0, -100, 0], "sizeDelta": [200, 20]}},
      {"type": "Engine.UI.Image"}, {"type": "Engine.UI.Slider", "fields": {"minValue": 0, "maxValue": 10, "wholeNumbers": true}}]}
  ]}})";

class UIComponentsTest : public UILuaTest {
 protected:
  void SetUp() override {
    UILuaTest::SetUp();
    engine::GameObject* es = engine::GameObject::Create("EventSystem");
    events_ = es->AddComponent<EventSystem>();
    auto tree = engine::ObjectTree::Parse(kScreen, "screen.prefab");
    canvas_ = engine::Instantiate(*tree);
  }
  template <class T>
  T* Find(const char* path) {
    return canvas_->transform()->Find(path)->gameObject()->GetComponent<T>();
  }
  EventSystem* events_ = nullptr;
  engine::GameObject* canvas_ = nullptr;
};

TEST_F(UIComponentsTest, ClicksReachTheTopmostButtonUnderThePointer) {
  int ok = 0, cover = 0;
  Find<Button>("Ok")->onClick.Add([&] { ++ok; });
  Find<Button>("Cover")->onClick.Add([&] { ++cover; });
  events_->InjectClick({-100, 0});   // through the label, which takes no hits, to the button
  events_->InjectClick({-100, 30});  // above it: nothing
  EXPECT_EQ(ok, 1);
  events_->InjectClick({60, 0});  // Cover alone
  events_->InjectClick({90, 0});  // Cover and Top overlap: Top, drawn later, takes it
  EXPECT_EQ(cover, 1);
  EXPECT_TRUE(Find<Toggle>("Top")->isOn());

  // A press that ends elsewhere is no click; nor is a click on a button that is not interactable
  // or under a canvas group that lets hits through.
  events_->InjectPointerDown({-100, 0});
  events_->InjectPointerUp({-100, 100});
  Find<Button>("Ok")->interactable = false;
  events_->InjectClick({-100, 0});
  Find<Button>("Ok")->interactable = true;
  canvas_->AddComponent<CanvasGroup>()->blocksRaycasts = false;
  events_->InjectClick({-100, 0});
  EXPECT_EQ(ok, 1);
}

TEST_F(UIComponentsTest, ScriptsListenToClicksAndInjectThem) {
  lua_State* L = lua::LuaEnv::Get().L();
  lua::PushObject(L, Find<Button>("Ok"));
  lua_setglobal(L, "ok");
  Eval("clicks = 0; ok:onClick('+', function() clicks = clicks + 1 end)");
  Eval("CS.Engine.EventSystems.EventSystem.current:InjectClick({x = -100, y = 0})");
  EXPECT_EQ(Eval("return clicks"), "1");
}

TEST_F(UIComponentsTest, ToggleSliderAndDropdownFollowThePointer) {
  std::vector<std::string> heard;
  Find<Toggle>("Top")->onValueChanged = [&](bool on) { heard.push_back(on ? "on" : "off"); };
  Find<Slider>("Volume")->onValueChanged = [&](float v) { heard.push_back(std::to_string(static_cast<int>(v))); };
  Find<Dropdown>("Pick")->onValueChanged = [&](int v) { heard.push_back("pick " + std::to_string(v)); };
  Frames(1);  // the drop-down shows its value when it starts
  EXPECT_EQ(Find<Text>("Pick/Caption")->text, "red");

  events_->InjectClick({150, 0});
  events_->InjectClick({150, 0});
  events_->InjectPointerDown({-50, -100});  // a quarter along the slider: 2.5, rounded
  events_->InjectPointerMove({40, -100});    // dragged to 70 %
  events_->InjectPointerUp({40, -100});
  events_->InjectClick({0, 100});
  EXPECT_EQ(Find<Text>("Pick/Caption")->text, "green");
  EXPECT_EQ(heard, (std::vector<std::string>{"on", "off", "3", "7", "pick 1"}));
  Find<Slider>("Volume")->set_value(99);
  EXPECT_FLOAT_EQ(Find<Slider>("Volume")->value(), 10);
}

TEST_F(UIComponentsTest, EnterExitAndDragsGoToTheirHandlers) {
  struct Probe : public engine::Behaviour, IPointerEnterHandler, IPointerExitHandler, IBeginDragHandler, IDragHandler, IEndDragHandler {
    std::vector<std::string>* log = nullptr;
    void OnPointerEnter(PointerEventData&) override { log->push_back("enter"); }
    void OnPointerExit(PointerEventData&) override { log->push_back("exit"); }
    void OnBeginDrag(PointerEventData&) override { log->push_back("begin"); }
    void OnDrag(PointerEventData& e) override { log->push_back("drag " + std::to_string(static_cast<int>(e.delta.x))); }
    void OnEndDrag(PointerEventData&) override { log->push_back("end"); }
    const engine::TypeInfo& GetType() const override { return engine::Behaviour::StaticType(); }
  };
  std::vector<std::string> log;
  auto probe = std::make_shared<Probe>();
  probe->log = &log;
  canvas_->transform()->Find("Ok")->gameObject()->AddComponentInstance(probe);
  events_->InjectPointerMove({-100, 0});
  events_->InjectPointerDown({-100, 0});
  events_->InjectPointerMove({-95, 0});  // within the drag threshold
  events_->InjectPointerMove({-80, 0});
  events_->InjectPointerMove({-70, 0});
  events_->InjectPointerUp({-70, 0});
  events_->InjectPointerMove({-100, 100});
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "begin", "drag 15", "drag 10", "end", "exit"}));
}

TEST_F(UIComponentsTest, MasksClipHitsAndImagesTakeTheirSpritesSize) {
  // A mask smaller than its child: the child is hit only where the mask's own rectangle is.
  auto tree = engine::ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "root": {"name": "View",
      "components": [{"type": "Engine.RectTransform", "fields": {"localPosition": [0, 200, 0], "sizeDelta": [50, 50]}},
                     {"type": "Engine.UI.Image"}, {"type": "Engine.UI.Mask"}],
      "children": [{"name": "Item", "components": [
        {"type": "Engine.RectTransform", "fields": {"sizeDelta": [200, 50]}}, {"type": "Engine.UI.Image"},
        {"type": "Engine.UI.Button"}]}]}})", "view.prefab");
  engine::GameObject* view = engine::Instantiate(*tree);
  int clicks = 0;
  view->transform()->Find("Item")->gameObject()->GetComponent<Button>()->onClick.Add([&] { ++clicks; });
  events_->InjectClick({0, 200});
  events_->InjectClick({80, 200});
  EXPECT_EQ(clicks, 1);

  auto texture = std::make_shared<engine::Texture2D>(64, 32);
  Image* image = Find<Image>("Ok");
  image->sprite = std::make_shared<engine::Sprite>("s", texture, engine::Rect(0, 0, 48, 24));
  image->SetNativeSize();
  EXPECT_EQ(image->rectTransform()->sizeDelta, engine::Vector2(48, 24));
}

}  // namespace
}  // namespace quen::test

namespace quen::test {
namespace {

TEST_F(UIComponentsTest, ScrollViewMovesItsContentWithinRange) {
  auto tree = engine::ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "root": {"name": "Scroll",
      "components": [{"type": "Engine.RectTransform", "fields": {"localPosition": [0, -200, 0], "sizeDelta": [100, 100]}},
                     {"type": "Engine.UI.Image"},
                     {"type": "Engine.UI.ScrollRect", "fields": {"content": {"ref": "Content", "component": "Engine.RectTransform"}, "vertical": false}}],
      "children": [{"name": "Content", "components": [{"type": "Engine.RectTransform", "fields": {"sizeDelta": [300, 100]}}]}]}})",
                                        "scroll.prefab");
  // The content follows the pointer in its own units: half as far under a view scaled twice.
  for (float scale : {1.f, 2.f}) {
    SCOPED_TRACE(scale);
    engine::GameObject* go = engine::Instantiate(*tree);
    go->transform()->localScale = {scale, scale, 1};
    auto* scroll = go->GetComponent<ScrollRect>();
    events_->InjectPointerDown({0, -200});
    events_->InjectPointerMove({-20, -200});
    events_->InjectPointerMove({-120, -200});
    events_->InjectPointerUp({-120, -200});
    EXPECT_FLOAT_EQ(scroll->content->anchoredPosition.x, -120 / scale);
    EXPECT_FLOAT_EQ(scroll->normalizedPosition().x, 0.6f / scale);
    scroll->set_normalizedPosition({2, 0});  // clamped to the end
    EXPECT_FLOAT_EQ(scroll->content->anchoredPosition.x, -200);
    engine::Object::DestroyImmediate(go);
  }
}

}  // namespace
}  // namespace quen::test
