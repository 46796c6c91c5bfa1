// Skeletons on a canvas: the graphic poses on the frame clock, hands the renderer its triangles
// (golden pictures), and scripts' handles follow its animation state safely.
#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/base/log.h"
#include "platform/spine/error.h"
#include "platform/spine/ui/skeleton_graphic.h"
#include "platform/spine/ui/spine_ui_types.h"
#include "tests/support/render_support.h"

namespace quen::test {
namespace {

using spine::SkeletonDataAsset;
using spine::SkeletonGraphic;
using spine::SpineAtlasAsset;

const TypeTable& SpineRenderTypes() {
  static const TypeTable table{"spine-render-test", {&BackendsTypes, &spine::SpineUITypes}, {}};
  return table;
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QUEN_SOURCE_DIR) + "/tests/spine/fixtures/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::shared_ptr<Texture2D> Named(std::shared_ptr<Texture2D> t, const std::string& name) {
  t->set_name(name);
  return t;
}

// hero.atlas's first page, 128 x 64, drawn so that each region shows where it lands: the body
// (0, 0, 32 x 64) blue in a white frame, the head (packed turned, 32 x 16 at (32, 0)) orange with a
// dark band along one end, the cape (64, 0, 32 x 32) a green check. Atlas rectangles count from
// the top; FillRect from the bottom.
std::shared_ptr<Texture2D> HeroPage() {
  auto t = std::make_shared<Texture2D>(128, 64);
  auto fill = [&](int x, int top, int w, int h, Color c) { t->FillRect(x, 64 - top - h, w, h, c); };
  fill(0, 0, 32, 64, {1, 1, 1, 1});
  fill(3, 3, 26, 58, {0.2f, 0.4f, 0.9f, 1});
  fill(32, 0, 32, 16, {1, 0.6f, 0.1f, 1});
  fill(32, 0, 6, 16, {0.3f, 0.1f, 0, 1});
  for (int y = 0; y < 32; y += 8)
    for (int x = 0; x < 32; x += 8) fill(64 + x, y, 8, 8, (x + y) % 16 ? Color{0.1f, 0.6f, 0.2f, 1} : Color{0.7f, 1, 0.6f, 1});
  return Named(t, "hero");
}

class SkeletonGraphicTest : public RunFixture {
 protected:
  SkeletonGraphicTest() : RunFixture(&SpineRenderTypes) {}
  void SetUp() override { Screen::SetSize(320, 240); }
  void TearDown() override { Screen::SetSize(Screen::kDefaultWidth, Screen::kDefaultHeight); }

  // hero.atlas has a premultiplied page "hero.png" and a page "glow.png".
  std::shared_ptr<SkeletonDataAsset> Hero(float scale = 0.01f) {
    auto atlas = SpineAtlasAsset::CreateRuntimeInstance(
        Fixture("hero.atlas"), {HeroPage(), Named(PatternTexture(64, 64, 4), "glow")},
        nullptr, true, "hero.atlas");
    return SkeletonDataAsset::CreateRuntimeInstance(Fixture("hero.json"), atlas, true, scale, "hero.json");
  }
  SkeletonGraphic* Graphic(GameObject* canvas, const std::string& name, Vector2 at, std::shared_ptr<SkeletonDataAsset> data) {
    RectTransform* rt = Rect(canvas, name, {100, 100}, at);
    auto* g = rt->gameObject()->AddComponent<SkeletonGraphic>();
    g->skeletonDataAsset = std::move(data);
    g->Initialize(true);
    return g;
  }
};

TEST_F(SkeletonGraphicTest, PosedSkeletonsDrawToTheGoldenPicture) {
  GameObject* canvas = MakeCanvas();
  auto data = Hero();
  // The setup pose; walking half a second in (half as large again); jumping, tinted, turned.
  SkeletonGraphic* setup = Graphic(canvas, "Setup", {-100, -90}, data);
  SkeletonGraphic* walk = Graphic(canvas, "Walk", {0, -110}, data);
  walk->rectTransform()->localScale = {1.5f, 1.5f, 1};
  walk->StateHandle()->SetAnimation(0, "walk", true);
  walk->UpdatePose(0.5f);
  SkeletonGraphic* jump = Graphic(canvas, "Jump", {100, -80}, data);
  jump->StateHandle()->SetAnimation(0, "jump", false);
  jump->UpdatePose(0.1f);
  jump->color = {0.6f, 1, 0.6f, 1};
  jump->rectTransform()->localRotation = Quaternion::Euler({0, 0, -25});
  for (auto* g : {setup, walk, jump}) g->freeze = true;  // the frame's own update leaves them be
  ExpectGolden(DrawFrame(), "skeleton_poses");
}

TEST_F(SkeletonGraphicTest, TrianglesSitOnThePivotAtTheDataScale) {
  GameObject* canvas = MakeCanvas();
  SkeletonGraphic* g = Graphic(canvas, "G", {}, Hero(0.02f));
  std::vector<UI::UIMesh> meshes;
  g->PopulateMesh(meshes);
  ASSERT_FALSE(meshes.empty());
  // The body region: 32 x 64 on the hip (y 10), its centre 32 above: corners at x ±16, y 10..74,
  // doubled by 0.02 x 100.
  const UI::UIMesh& body = meshes.front();
  ASSERT_GE(body.vertices.size(), 4u);
  float min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
  for (size_t i = 0; i < 4; ++i) {
    min_x = std::min(min_x, body.vertices[i].position.x);
    max_x = std::max(max_x, body.vertices[i].position.x);
    min_y = std::min(min_y, body.vertices[i].position.y);
    max_y = std::max(max_y, body.vertices[i].position.y);
  }
  EXPECT_NEAR(min_x, -32, 1e-3);
  EXPECT_NEAR(max_x, 32, 1e-3);
  EXPECT_NEAR(min_y, 20, 1e-3);
  EXPECT_NEAR(max_y, 148, 1e-3);
  EXPECT_EQ(body.texture->name(), "hero");
  // The body slot is white at half alpha on a premultiplied page: drawn straight, white.
  EXPECT_NEAR(body.vertices[0].color.r, 1, 0.01);
  EXPECT_NEAR(body.vertices[0].color.a, 128 / 255.f, 0.01);
  bool additive = false;
  for (const auto& m : meshes) additive |= m.blend == RenderBlend::Additive;
  EXPECT_TRUE(additive) << "the arm's slot blends additively";
}

TEST_F(SkeletonGraphicTest, TheFrameClockMovesTheAnimationAndTheHandlesFollow) {
  GameObject* canvas = MakeCanvas();
  SkeletonGraphic* g = Graphic(canvas, "G", {}, Hero());
  auto state = g->StateHandle();
  std::vector<std::string> seen;
  state->OnStart.Add([&](std::shared_ptr<spine::ScriptTrackEntry> e) { seen.push_back("start " + e->AnimationName()); });
  state->OnEvent.Add([&](std::shared_ptr<spine::ScriptTrackEntry>, std::shared_ptr<spine::ScriptSpineEvent> ev) {
    seen.push_back("event " + ev->Name + " " + std::to_string(ev->Int));
  });
  state->OnComplete.Add([&](std::shared_ptr<spine::ScriptTrackEntry> e) { seen.push_back("complete " + e->AnimationName()); });
  auto walk = state->SetAnimation(0, "walk", false);
  ASSERT_TRUE(walk);
  g->timeScale = 2;  // one second of walking in thirty frames of 1/60 s
  for (int i = 0; i < 31; ++i) World::Get().RunFrame();
  EXPECT_EQ(seen, (std::vector<std::string>{"start walk", "event step 0", "event step 2", "complete walk"}));
  EXPECT_NEAR(g->skeleton()->bones()[1].x, 10, 1e-3) << "walk holds its last key";
  EXPECT_EQ(state->GetCurrent(0), walk) << "one handle per entry";
  // Replacing it releases the entry once its mix is over; the old handle then answers defaults.
  state->SetAnimation(0, "jump", false)->SetMixDuration(0);
  for (int i = 0; i < 3; ++i) World::Get().RunFrame();
  EXPECT_EQ(walk->entry(), nullptr);
  EXPECT_EQ(walk->AnimationName(), "");
  walk->SetLoop(true);  // ignored
  EXPECT_FALSE(state->SetAnimation(0, "fly", true)) << "an unknown animation";
  // Handles outlive their graphic without reaching into it.
  auto skeleton = g->SkeletonHandle();
  auto bone = skeleton->FindBone("hip");
  ASSERT_TRUE(bone);
  Object::DestroyImmediate(g->gameObject());
  g = nullptr;
  EXPECT_FALSE(state->SetAnimation(0, "walk", true));
  EXPECT_EQ(bone->WorldY(), 0);
  EXPECT_FALSE(skeleton->SetSkin("red"));
}

TEST_F(SkeletonGraphicTest, AnAtlasPageWithoutItsTextureNamesThePageAndLine) {
  try {
    SpineAtlasAsset::CreateRuntimeInstance(Fixture("hero.atlas"), {Named(PatternTexture(8, 8, 1), "hero")}, nullptr, true,
                                           "hero.atlas");
    FAIL() << "no texture for glow.png";
  } catch (const spine::SpineError& e) {
    EXPECT_EQ(e.file(), "hero.atlas");
    EXPECT_EQ(e.where(), "line 18");
    EXPECT_NE(e.message().find("glow.png"), std::string::npos) << e.what();
  }
  // A page written without its size takes its texture's.
  auto sized = SpineAtlasAsset::CreateRuntimeInstance("p.png\nr\n\tbounds: 0, 0, 4, 4\n", {Named(PatternTexture(16, 8, 1), "p")},
                                                      nullptr, true, "nosize.atlas");
  EXPECT_EQ(sized->atlas()->pages()[0].width, 16);
  EXPECT_FLOAT_EQ(sized->atlas()->FindRegion("r")->u2, 0.25f);
}

}  // namespace
}  // namespace quen::test
