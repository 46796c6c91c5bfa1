// Small layout scenes drawn headless (the software renderer), compared with golden pictures.
#include <cmath>

#include "platform/ui/canvas_renderer.h"
#include "tests/support/render_support.h"

namespace quen::test {
namespace {

class Golden : public RenderTest {
 protected:
  void SetUp() override { Screen::SetSize(320, 240); }
  void TearDown() override { Screen::SetSize(Screen::kDefaultWidth, Screen::kDefaultHeight); }
};

TEST_F(Golden, AnchorsAndPivots) {
  GameObject* canvas = MakeCanvas();
  // One in each corner, anchored and pivoted there, moved in by 10 units.
  AddImage(Rect(canvas, "BL", {60, 40}, {10, 10}, {0, 0}, {0, 0}), {1, 0, 0, 1});
  AddImage(Rect(canvas, "BR", {60, 40}, {-10, 10}, {1, 0}, {1, 0}), {0, 1, 0, 1});
  AddImage(Rect(canvas, "TL", {60, 40}, {10, -10}, {0, 1}, {0, 1}), {0, 0, 1, 1});
  AddImage(Rect(canvas, "TR", {60, 40}, {-10, -10}, {1, 1}, {1, 1}), {1, 1, 0, 1});
  // Stretched over the middle half, less 10 units each way; a pivot at its corner in the centre.
  RectTransform* stretch = Rect(canvas, "Stretch", {-20, -20});
  stretch->anchorMin = {0.25f, 0.25f};
  stretch->anchorMax = {0.75f, 0.75f};
  AddImage(stretch, {0.5f, 0.5f, 0.5f, 1});
  AddImage(Rect(canvas, "Corner", {30, 30}, {}, {0.5f, 0.5f}, {0, 0}), {1, 0, 1, 1});
  ExpectGolden(DrawFrame(), "anchors_pivots");
}

TEST_F(Golden, NestedRotationAndScale) {
  GameObject* canvas = MakeCanvas();
  RectTransform* outer = Rect(canvas, "Outer", {120, 60}, {-40, 0});
  outer->localRotation = Quaternion::Euler({0, 0, 30});
  outer->localScale = {1.25f, 1.25f, 1};
  AddImage(outer, {0.2f, 0.4f, 0.9f, 1});
  RectTransform* inner = Rect(outer->gameObject(), "Inner", {40, 20}, {40, 0});
  inner->localRotation = Quaternion::Euler({0, 0, 45});
  AddImage(inner, {1, 0.5f, 0, 1});
  auto texture = PatternTexture(32, 32, 4);
  RectTransform* picture = Rect(canvas, "Picture", {64, 64}, {100, 50});
  picture->localRotation = Quaternion::Euler({0, 0, -20});
  AddImage(picture, {1, 1, 1, 1}, Sprite::Create("p", texture));
  ExpectGolden(DrawFrame(), "nested_rotation");
}

TEST_F(Golden, SlicedAndFilledImages) {
  GameObject* canvas = MakeCanvas();
  auto texture = PatternTexture(32, 32, 6);
  auto sliced = std::make_shared<Sprite>("s", texture, engine::Rect(0, 0, 32, 32), Vector2{0.5f, 0.5f}, Vector4{6, 6, 6, 6});
  AddImage(Rect(canvas, "Sliced", {140, 50}, {-70, 80}), {1, 1, 1, 1}, sliced)->type = ImageType::Sliced;
  AddImage(Rect(canvas, "Simple", {140, 50}, {80, 80}), {1, 1, 1, 1}, sliced);
  struct Fill {
    FillMethod method;
    int origin;
    float amount;
    bool cw;
    Vector2 at;
  };
  const Fill fills[] = {{FillMethod::Horizontal, 0, 0.6f, true, {-120, 10}}, {FillMethod::Vertical, 1, 0.3f, true, {-60, 10}},
                        {FillMethod::Radial360, 0, 0.65f, true, {0, 10}},    {FillMethod::Radial90, 0, 0.5f, true, {60, 10}},
                        {FillMethod::Radial180, 0, 0.75f, false, {120, 10}}, {FillMethod::Radial360, 2, 0.3f, false, {0, -60}}};
  int i = 0;
  for (const Fill& f : fills) {
    Image* image = AddImage(Rect(canvas, "Fill" + std::to_string(i++), {50, 50}, f.at), {1, 1, 1, 1}, Sprite::Create("p", texture));
    image->type = ImageType::Filled;
    image->fillMethod = f.method;
    image->fillOrigin = f.origin;
    image->fillAmount = f.amount;
    image->fillClockwise = f.cw;
  }
  // Its aspect kept inside a wide rectangle.
  AddImage(Rect(canvas, "Aspect", {120, 40}, {90, -70}), {1, 1, 1, 1}, Sprite::Create("p", texture))->preserveAspect = true;
  ExpectGolden(DrawFrame(), "sliced_filled");
}

TEST_F(Golden, MasksClipAndNest) {
  GameObject* canvas = MakeCanvas();
  RectTransform* view = Rect(canvas, "View", {120, 100}, {-70, 0});
  AddImage(view, {0.2f, 0.2f, 0.2f, 1});
  view->gameObject()->AddComponent<Mask>();
  AddImage(Rect(view->gameObject(), "Wide", {220, 30}, {0, 25}), {1, 0, 0, 1});
  RectTransform* inner = Rect(view->gameObject(), "Inner", {60, 60}, {40, -20});
  AddImage(inner, {0, 0, 1, 1});
  inner->gameObject()->AddComponent<Mask>();
  AddImage(Rect(inner->gameObject(), "Tall", {20, 200}), {0, 1, 0, 1});
  // A mask that hides its own picture still clips.
  RectTransform* hidden = Rect(canvas, "Hidden", {80, 80}, {90, 0});
  AddImage(hidden, {1, 1, 1, 1});
  hidden->gameObject()->AddComponent<Mask>()->showMaskGraphic = false;
  AddImage(Rect(hidden->gameObject(), "Cross", {200, 20}), {1, 1, 0, 1});
  ExpectGolden(DrawFrame(), "masks");
}

TEST_F(Golden, CanvasGroupAlphaMultiplies) {
  GameObject* canvas = MakeCanvas();
  AddImage(Rect(canvas, "Back", {300, 60}), {1, 1, 1, 1});
  RectTransform* group = Rect(canvas, "Group", {300, 200});
  group->gameObject()->AddComponent<CanvasGroup>()->alpha = 0.5f;
  AddImage(Rect(group->gameObject(), "Half", {80, 120}, {-60, 0}), {1, 0, 0, 1});
  RectTransform* nested = Rect(group->gameObject(), "Nested", {80, 120}, {60, 0});
  nested->gameObject()->AddComponent<CanvasGroup>()->alpha = 0.5f;
  AddImage(nested, {0, 0, 1, 1});
  ExpectGolden(DrawFrame(), "canvas_group_alpha");
}

TEST_F(Golden, WrappedAndAlignedText) {
  GameObject* canvas = MakeCanvas();
  struct Case {
    const char* text;
    TextAnchor anchor;
    Vector2 at;
    HorizontalWrapMode wrap;
  };
  const Case cases[] = {
      {"Spin the reels and win big jackpots tonight", TextAnchor::UpperLeft, {-80, 60}, HorizontalWrapMode::Wrap},
      {"Centre\nof the box", TextAnchor::MiddleCenter, {80, 60}, HorizontalWrapMode::Wrap},
      {"Lower right", TextAnchor::LowerRight, {-80, -60}, HorizontalWrapMode::Wrap},
      {"Overflowing without wrapping", TextAnchor::MiddleLeft, {80, -60}, HorizontalWrapMode::Overflow},
  };
  int i = 0;
  for (const Case& c : cases) {
    RectTransform* box = Rect(canvas, "Box" + std::to_string(i), {140, 90}, c.at);
    AddImage(box, {0.15f, 0.15f, 0.3f, 1});
    auto* text = Rect(box->gameObject(), "Text", {140, 90})->gameObject()->AddComponent<Text>();
    text->text = c.text;
    text->fontSize = 18;
    text->alignment = c.anchor;
    text->horizontalOverflow = c.wrap;
    text->color = i == 1 ? Color{1, 0.8f, 0.2f, 1} : Color{1, 1, 1, 1};
    ++i;
  }
  ExpectGolden(DrawFrame(), "text_wrap_align");
}

TEST_F(Golden, ChineseTextFallsBackToACjkFont) {
  GameObject* canvas = MakeCanvas();
  auto* text = Rect(canvas, "Text", {300, 100})->gameObject()->AddComponent<Text>();
  text->text = "欢迎来到老虎机 Quen 777";
  text->fontSize = 24;
  text->alignment = TextAnchor::MiddleCenter;
  text->fontStyle = FontStyle::Bold;
  CapturedFrame frame = DrawFrame();
  ExpectGolden(frame, "text_cjk");
}

TEST_F(Golden, CanvasScalerMapsTheDesignSizeToTheScreen) {
  Screen::SetSize(667, 375);
  GameObject* canvas = MakeCanvas();
  auto* scaler = canvas->AddComponent<CanvasScaler>();
  scaler->uiScaleMode = ScaleMode::ScaleWithScreenSize;
  scaler->referenceResolution = {1334, 750};
  scaler->matchWidthOrHeight = 1;
  AddImage(Rect(canvas, "Band", {1334, 100}, {0, 300}), {0, 0.5f, 1, 1});
  AddImage(Rect(canvas, "Square", {200, 200}, {-400, -100}), {1, 0.3f, 0.3f, 1});
  CapturedFrame frame = DrawFrame();
  EXPECT_FLOAT_EQ(canvas->GetComponent<Canvas>()->scaleFactor, 0.5f);
  EXPECT_EQ(dynamic_cast<RectTransform*>(canvas->transform())->rect().width, 1334);
  ExpectGolden(frame, "canvas_scaler");
}

TEST_F(Golden, TexturesUploadOnceAndTextsRasterizeOncePerChange) {
  GameObject* canvas = MakeCanvas();
  auto texture = PatternTexture(16, 16, 2);
  for (int i = 0; i < 5; ++i) AddImage(Rect(canvas, "I" + std::to_string(i), {20, 20}, {i * 25.f, 0}), {1, 1, 1, 1}, Sprite::Create("p", texture));
  auto* text = Rect(canvas, "T", {200, 40}, {0, 60})->gameObject()->AddComponent<Text>();
  text->text = "Score 100";
  RenderDevice& device = *GraphicsBackend::Current().device();
  DrawFrame();
  int64_t uploads = device.uploads(), rasterized = CurrentRenderStats().textRasterized;
  EXPECT_EQ(uploads, 2) << "the shared picture once, the text once";
  EXPECT_EQ(rasterized, 1);
  for (int i = 0; i < 3; ++i) DrawFrame();
  EXPECT_EQ(device.uploads(), uploads) << "nothing changed, nothing uploaded";
  EXPECT_EQ(CurrentRenderStats().textRasterized, rasterized);
  text->color = {1, 0, 0, 1};  // a tint, drawn from the same rasterised text
  DrawFrame();
  EXPECT_EQ(CurrentRenderStats().textRasterized, rasterized);
  text->text = "Score 200";
  DrawFrame();
  EXPECT_EQ(CurrentRenderStats().textRasterized, rasterized + 1);
  texture->SetPixel(0, 0, {0, 0, 0, 1});
  DrawFrame();
  EXPECT_EQ(device.uploads(), uploads + 2) << "the changed picture and the new text";
}

// What a skeleton view does: its own textured triangles, placed by its rectangle's transform.
class Star : public MeshGraphic {
 public:
  std::shared_ptr<Texture2D> texture;
  const TypeInfo& GetType() const override { return MeshGraphic::StaticType(); }
  void PopulateMesh(std::vector<UIMesh>& out) const override {
    UIMesh m;
    m.texture = texture;
    m.vertices.push_back({{0, 0}, {1, 1, 1, 1}, {0.5f, 0.5f}});
    for (int i = 0; i < 10; ++i) {
      float a = static_cast<float>(i) * 3.14159265f / 5, r = i % 2 ? 20.f : 50.f;
      m.vertices.push_back({{r * std::sin(a), r * std::cos(a)}, {1, 1, i % 2 ? 0.3f : 1.f, 1},
                            {0.5f + 0.5f * std::sin(a), 0.5f - 0.5f * std::cos(a)}});
    }
    for (int i = 0; i < 10; ++i) m.indices.insert(m.indices.end(), {0, 1 + i, 1 + (i + 1) % 10});
    out.push_back(std::move(m));
  }
};

TEST_F(Golden, MeshesOfTrianglesFollowTheirTransform) {
  GameObject* canvas = MakeCanvas();
  RectTransform* rt = Rect(canvas, "Star", {100, 100}, {-60, 0});
  rt->localRotation = Quaternion::Euler({0, 0, 18});
  rt->localScale = {1.5f, 1.5f, 1};
  auto star = std::make_shared<Star>();
  star->texture = PatternTexture(32, 32, 4);
  rt->gameObject()->AddComponentInstance(star);
  RectTransform* plain = Rect(canvas, "Plain", {100, 100}, {90, 0});
  auto untextured = std::make_shared<Star>();
  untextured->color = {0.3f, 0.8f, 1, 1};
  plain->gameObject()->AddComponentInstance(untextured);
  ExpectGolden(DrawFrame(), "mesh_triangles");
}

}  // namespace
}  // namespace quen::test
