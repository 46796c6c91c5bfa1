// The Spine runtime against fixtures written for it: expected numbers are worked out by hand from
// the format's definitions (noted beside each).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/spine/animation_state.h"
#include "platform/spine/atlas.h"
#include "platform/spine/draw_list.h"
#include "platform/spine/skeleton.h"
#include "platform/spine/skeleton_json.h"
#include "tests/support/temp_dir.h"

namespace quen::spine {
namespace {

const std::string kFixtures = std::string(QUEN_SOURCE_DIR) + "/tests/spine/fixtures/";
constexpr float kEps = 1e-3f;

std::string Read(const std::string& name) {
  std::ifstream in(kFixtures + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::shared_ptr<const SkeletonData> Hero() {
  static auto data = SkeletonJson::Parse(Read("hero.json"), "hero.json", Atlas::Parse(Read("hero.atlas"), "hero.atlas"));
  return data;
}

void ExpectWorld(const Bone& b, float x, float y) {
  EXPECT_NEAR(b.world_x, x, kEps) << b.data().name;
  EXPECT_NEAR(b.world_y, y, kEps) << b.data().name;
}

// ---------------------------------------------------------------- atlas

TEST(SpineAtlas, ReadsPagesAndRegionsInBothSyntaxes) {
  auto atlas = Atlas::Parse(Read("hero.atlas"), "hero.atlas");
  ASSERT_EQ(atlas->pages().size(), 2u);
  const AtlasPage& hero = atlas->pages()[0];
  EXPECT_EQ(hero.file_name, "hero.png");
  EXPECT_EQ(hero.width, 128);
  EXPECT_EQ(hero.height, 64);
  EXPECT_TRUE(hero.pma);
  EXPECT_EQ(hero.min_filter, AtlasFilter::Linear);
  const AtlasPage& glow = atlas->pages()[1];
  EXPECT_EQ(glow.format, AtlasFormat::RGB565);
  EXPECT_EQ(glow.mag_filter, AtlasFilter::MipMapLinearLinear);
  EXPECT_EQ(glow.wrap_u, AtlasWrap::Repeat);
  EXPECT_EQ(glow.wrap_v, AtlasWrap::Repeat);
  EXPECT_FALSE(glow.pma);

  const AtlasRegion* spark = atlas->FindRegion("spark");
  ASSERT_NE(spark, nullptr);
  EXPECT_EQ(spark->page, 1);
  EXPECT_EQ(spark->index, 3);
  EXPECT_EQ(spark->degrees, 270);
  ASSERT_EQ(spark->values.size(), 1u);
  EXPECT_EQ(spark->values[0].first, "glint");
  EXPECT_EQ(spark->values[0].second, (std::vector<int>{1, 2}));
  EXPECT_EQ(atlas->FindRegion("spark", 3), spark);
  EXPECT_EQ(atlas->FindRegion("spark", 4), nullptr);

  // A byte order mark in front is not part of the first page's name.
  EXPECT_EQ(Atlas::Parse("\xEF\xBB\xBF" + Read("hero.atlas"), "bom.atlas")->pages()[0].file_name, "hero.png");

  // The older syntax says the same thing with other words.
  auto old = Atlas::Parse(Read("hero_old.atlas"), "hero_old.atlas");
  ASSERT_EQ(old->pages().size(), 1u);
  EXPECT_FALSE(old->pages()[0].pma);
  for (const char* name : {"body", "head", "cape"}) {
    const AtlasRegion* a = atlas->FindRegion(name);
    const AtlasRegion* b = old->FindRegion(name);
    ASSERT_TRUE(a && b) << name;
    EXPECT_EQ(a->x, b->x) << name;
    EXPECT_EQ(a->y, b->y) << name;
    EXPECT_EQ(a->width, b->width) << name;
    EXPECT_EQ(a->height, b->height) << name;
    EXPECT_EQ(a->offset_x, b->offset_x) << name;
    EXPECT_EQ(a->offset_y, b->offset_y) << name;
    EXPECT_EQ(a->original_width, b->original_width) << name;
    EXPECT_EQ(a->original_height, b->original_height) << name;
    EXPECT_EQ(a->degrees, b->degrees) << name;
    EXPECT_EQ(a->has_splits, b->has_splits) << name;
    EXPECT_EQ(a->splits, b->splits) << name;
    EXPECT_EQ(a->pads, b->pads) << name;
    EXPECT_FLOAT_EQ(a->u2, b->u2) << name;
    EXPECT_FLOAT_EQ(a->v2, b->v2) << name;
  }
  // head: 16x32 packed at 90 degrees covers 32x16 of the 128x64 page from (32, 0).
  const AtlasRegion* head = atlas->FindRegion("head");
  EXPECT_FLOAT_EQ(head->u, 0.25f);
  EXPECT_FLOAT_EQ(head->u2, 0.5f);
  EXPECT_FLOAT_EQ(head->v2, 0.25f);
  const AtlasRegion* cape = atlas->FindRegion("cape");
  EXPECT_EQ(cape->splits, (std::array<int, 4>{4, 5, 6, 7}));
  EXPECT_EQ(cape->pads, (std::array<int, 4>{1, 2, 3, 4}));
  EXPECT_EQ(cape->original_width, 32);
}

TEST(SpineAtlas, BadInputNamesTheLine) {
  struct Case {
    const char* text;
    const char* where;
    const char* says;
  };
  const Case cases[] = {
      {"size: 4, 4\n", "line 1", "before any page"},
      {"p.png\nsize: 64, 64\nr\nbounds: 1, x, 2, 3\n", "line 4", "not a whole number"},
      {"p.png\nsize: 64, 64\nr\nbounds: 1, 2, 3\n", "line 4", "needs 4 values"},
      {"p.png\nsize: 64, 64\nr\nbounds: 0, 0, 8, 8\nrotate: 45\n", "line 5", "multiples of 90"},
      {"p.png\nsize: 64, 64\nr\nbounds: 60, 0, 8, 8\n", "line 4", "outside its page"},
      {"p.png\nsize: 64, 64\nr\nrotate: 90\nbounds: 0, 0, 8, 80\n", "line 5", "outside its page"},
      {"p.png\nformat: RGBA9\n", "line 2", "unknown page format"},
      {"p.png\nfilter: Linear\n", "line 2", "filter"},
      {"p.png\nsize: 99999999, 2\n", "line 2", "outside"},
      {"p.png\npma: maybe\n", "line 2", "neither true nor false"},
      {"p.png\nr\n: 3\n", "line 3", "without a key"},
      {"\n\n", "", "no pages"},
  };
  for (const auto& c : cases) {
    try {
      Atlas::Parse(c.text, "bad.atlas");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const SpineError& e) {
      EXPECT_EQ(e.file(), "bad.atlas");
      EXPECT_EQ(e.where(), c.where) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(SpineAtlas, LoadChecksPagePictures) {
  test::TempDir dir;
  const auto path = (dir.path() / "a.atlas").string();
  test::WriteFile(dir.path() / "a.atlas", "one.png\nsize: 8, 8\nr\nbounds: 0, 0, 8, 8\n\ntwo.png\nsize: 8, 8\n");
  test::WriteFile(dir.path() / "one.png", "picture bytes");
  try {
    Atlas::Load(path);
    ADD_FAILURE() << "a missing page was accepted";
  } catch (const SpineError& e) {
    EXPECT_EQ(e.where(), "line 6");
    EXPECT_NE(std::string(e.what()).find("two.png"), std::string::npos);
  }
  EXPECT_EQ(Atlas::Load(path, {}, false)->pages().size(), 2u);
  test::WriteFile(dir.path() / "two.png", "picture bytes");
  EXPECT_EQ(Atlas::Load(path)->pages()[1].file_name, "two.png");
  // A page outside the atlas's folder is refused even when it exists.
  test::WriteFile(dir.path() / "b.atlas", "../one.png\nsize: 8, 8\n");
  EXPECT_THROW(Atlas::Load((dir.path() / "b.atlas").string(), {}, false), SpineError);
}

// ---------------------------------------------------------------- skeleton data

TEST(SpineData, ReadsTheHeaderBonesSlotsSkinsAndEvents) {
  auto data = Hero();
  EXPECT_EQ(data->version, "4.1.24");
  EXPECT_EQ(data->hash, "hero-fixture");
  EXPECT_FLOAT_EQ(data->width, 40);
  EXPECT_FLOAT_EQ(data->height, 80);
  ASSERT_EQ(data->bones.size(), 4u);
  EXPECT_EQ(data->bones[3].parent, 2);
  EXPECT_EQ(data->bones[3].inherit, Inherit::NoScale);
  ASSERT_EQ(data->slots.size(), 3u);
  EXPECT_TRUE(data->slots[1].has_dark);
  EXPECT_NEAR(data->slots[1].dark.g, 0x20 / 255.f, 1e-6);
  EXPECT_EQ(data->slots[1].blend, BlendMode::Additive);
  EXPECT_NEAR(data->slots[0].color.a, 128 / 255.f, 1e-6);
  ASSERT_EQ(data->skins.size(), 2u);
  ASSERT_NE(data->default_skin, nullptr);
  ASSERT_EQ(data->ik_constraints.size(), 1u);
  EXPECT_EQ(data->ik_constraints[0].target, 0);

  const auto* mesh = static_cast<const MeshAttachment*>(data->default_skin->Get(1, "armmesh"));
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->type(), AttachmentType::Mesh);
  EXPECT_TRUE(mesh->vertex_data->weighted());
  EXPECT_EQ(mesh->vertex_data->bones, (std::vector<int>{1, 2, 1, 2, 2, 2, 3, 1, 2}));
  EXPECT_EQ(mesh->shape->hull_length, 4);
  // cape is 32x32 at (64, 0) of 128x64: u 0.5..0.75, v 0..0.5; uv (0, 1) is its bottom-left.
  EXPECT_EQ(mesh->uvs, (std::vector<float>{0.5f, 0.5f, 0.75f, 0.5f, 0.75f, 0, 0.5f, 0}));

  const Skin* red = data->FindSkin("red");
  const auto* linked = static_cast<const MeshAttachment*>(red->Get(1, "armmesh"));
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->parent_mesh, mesh);
  EXPECT_EQ(linked->timeline_attachment, mesh);
  EXPECT_EQ(linked->shape, mesh->shape);
  EXPECT_FLOAT_EQ(linked->color.g, 0);

  const auto* point = static_cast<const PointAttachment*>(data->default_skin->Get(2, "marker"));
  ASSERT_NE(point, nullptr);
  EXPECT_FLOAT_EQ(point->rotation, 30);

  const EventData* land = data->FindEvent("land");
  ASSERT_NE(land, nullptr);
  EXPECT_EQ(land->string_value, "thud");
  EXPECT_FLOAT_EQ(land->float_value, 1.5f);
  EXPECT_FLOAT_EQ(data->FindAnimation("walk")->duration(), 1);
  EXPECT_FLOAT_EQ(data->FindAnimation("jump")->duration(), 0.5f);
}

TEST(SpineData, RegionCornersAndRotatedTextureCoordinates) {
  auto data = Hero();
  // head: 20x40 original, packed 16x32 from offset (2, 4): corners x -8..8, y -16..16.
  const auto* head = static_cast<const RegionAttachment*>(data->default_skin->Get(2, "head"));
  const float corners[8] = {-8, -16, -8, 16, 8, 16, 8, -16};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(head->offsets[i], corners[i], 1e-4) << i;
  // Stored 90 degrees counter-clockwise: the image's bottom-left sits at the page rectangle's
  // bottom-right (u2, v2), its top-left at (u, v2), top-right at (u, v), bottom-right at (u2, v).
  const float uvs[8] = {0.5f, 0.25f, 0.25f, 0.25f, 0.25f, 0, 0.5f, 0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(head->uvs[i], uvs[i], 1e-6) << i;
}

// ---------------------------------------------------------------- posing

TEST(SpineSkeleton, SetupPoseWorldTransforms) {
  Skeleton sk(Hero());
  sk.UpdateWorldTransform();
  ExpectWorld(sk.bones()[0], 0, 0);
  ExpectWorld(sk.bones()[1], 0, 10);
  ExpectWorld(sk.bones()[2], 5, 10);  // hip + (5, 0)
  ExpectWorld(sk.bones()[3], 5, 20);  // arm turned 90: its x axis is up
  EXPECT_NEAR(sk.bones()[2].a, 0, kEps);
  EXPECT_NEAR(sk.bones()[2].c, 1, kEps);
  EXPECT_NEAR(sk.bones()[2].b, -1, kEps);
  // The skeleton's position and flip apply to every bone.
  sk.x = 100;
  sk.scale_x = -1;
  sk.UpdateWorldTransform();
  ExpectWorld(sk.bones()[3], 95, 20);
  EXPECT_NEAR(sk.bones()[2].c, 1, kEps);
  EXPECT_NEAR(sk.bones()[2].b, 1, kEps);
}

TEST(SpineSkeleton, InheritModes) {
  // A parent turned 90 degrees at scale 2, then mirrored instead; a child at x = 1 in each mode.
  struct Case {
    const char* parent;
    const char* mode;
    float a, b, c, d;
  };
  const Case cases[] = {
      {R"("rotation": 90, "scaleX": 2, "scaleY": 2)", "normal", 0, -2, 2, 0},
      {R"("rotation": 90, "scaleX": 2, "scaleY": 2)", "onlyTranslation", 1, 0, 0, 1},
      {R"("rotation": 90, "scaleX": 2, "scaleY": 2)", "noRotationOrReflection", 2, 0, 0, 2},
      {R"("rotation": 90, "scaleX": 2, "scaleY": 2)", "noScale", 0, -1, 1, 0},
      {R"("rotation": 90, "scaleX": 2, "scaleY": 2)", "noScaleOrReflection", 0, -1, 1, 0},
      {R"("scaleX": -1)", "normal", -1, 0, 0, 1},
      {R"("scaleX": -1)", "noRotationOrReflection", 1, 0, 0, 1},
      {R"("scaleX": -1)", "noScale", -1, 0, 0, 1},
      {R"("scaleX": -1)", "noScaleOrReflection", -1, 0, 0, -1},
      {R"("scaleX": 3, "scaleY": 0.5)", "noRotationOrReflection", 3, 0, 0, 0.5f},
  };
  for (const auto& c : cases) {
    const std::string json = std::string(R"({"skeleton": {"spine": "4.0.64"}, "bones": [{"name": "p", )") + c.parent +
                             R"(}, {"name": "c", "parent": "p", "x": 1, "transform": ")" + c.mode + R"("}]})";
    Skeleton sk(SkeletonJson::Parse(json, "inherit.json", nullptr));
    sk.UpdateWorldTransform();
    const Bone& b = sk.bones()[1];
    const std::string label = std::string(c.parent) + " " + c.mode;
    EXPECT_NEAR(b.a, c.a, kEps) << label;
    EXPECT_NEAR(b.b, c.b, kEps) << label;
    EXPECT_NEAR(b.c, c.c, kEps) << label;
    EXPECT_NEAR(b.d, c.d, kEps) << label;
  }
}

TEST(SpineSkeleton, AnimationsPoseKnownPositions) {
  Skeleton sk(Hero());
  const Animation* walk = sk.data().FindAnimation("walk");
  walk->Apply(sk, 0, 0.25f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
  sk.UpdateWorldTransform();
  // hip x: 0 -> 10 over 1 s; arm: +0 -> +90 over 0.5 s, so 90 + 45.
  EXPECT_NEAR(sk.bones()[1].x, 2.5f, kEps);
  EXPECT_NEAR(sk.bones()[2].rotation, 135, kEps);
  ExpectWorld(sk.bones()[2], 7.5f, 10);
  ExpectWorld(sk.bones()[3], 7.5f - 10 * std::sqrt(0.5f), 10 + 10 * std::sqrt(0.5f));
  // body's colour: white to (1, 0, 0, 128/255) over 1 s.
  const Color& body = sk.slots()[0].color;
  EXPECT_NEAR(body.g, 0.75f, kEps);
  EXPECT_NEAR(body.a, 1 + (128 / 255.f - 1) * 0.25f, kEps);

  const Animation* jump = sk.data().FindAnimation("jump");
  sk.SetToSetupPose();
  jump->Apply(sk, 0, 0.1f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
  // Handles at a third and two thirds of the time keep time linear in the curve parameter s, with
  // values 0, 0, 20, 20: y = 20 (3s^2 - 2s^3). At 0.1 of 0.4 s, s = 1/4: 3.125.
  EXPECT_NEAR(sk.bones()[1].y, 13.125f, kEps);
  EXPECT_NEAR(sk.bones()[2].rotation, 100, kEps);  // stepped: the first key holds until 0.2
  EXPECT_EQ(sk.slots()[2].attachment()->name(), "head");
  EXPECT_EQ(sk.draw_order(), (std::vector<int>{0, 1, 2}));
  jump->Apply(sk, 0.1f, 0.3f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
  EXPECT_NEAR(sk.bones()[1].y, 10 + 20 * 0.84375f, kEps);  // s = 3/4
  EXPECT_NEAR(sk.bones()[2].rotation, 60, kEps);
  EXPECT_EQ(sk.slots()[2].attachment(), nullptr);
  // body moved two places later: arm, hand, body.
  EXPECT_EQ(sk.draw_order(), (std::vector<int>{1, 2, 0}));
  // Deform: the first influence's x goes 0 -> 2 over 0.5 s.
  ASSERT_EQ(sk.slots()[1].deform.size(), 10u);
  EXPECT_NEAR(sk.slots()[1].deform[0], 1.2f, kEps);
}

TEST(SpineSkeleton, MixBlendsFollowTheirDefinitions) {
  // The arm's setup rotation is 90, its current one 100; walk at 0.25 keys 90 + 45 = 135.
  // Before the first key (time -0.1) the keyed value is not there yet.
  struct Case {
    MixBlend blend;
    float time, expected;
  };
  const Case cases[] = {
      {MixBlend::Setup, 0.25f, 90 + 45 * 0.5f},       {MixBlend::First, 0.25f, 100 + 35 * 0.5f},
      {MixBlend::Replace, 0.25f, 100 + 35 * 0.5f},    {MixBlend::Add, 0.25f, 100 + 45 * 0.5f},
      {MixBlend::Setup, -0.1f, 90},                   {MixBlend::First, -0.1f, 100 - 10 * 0.5f},
      {MixBlend::Replace, -0.1f, 100},                {MixBlend::Add, -0.1f, 100},
  };
  Skeleton sk(Hero());
  const Animation* walk = sk.data().FindAnimation("walk");
  for (const auto& c : cases) {
    sk.bones()[2].rotation = 100;
    walk->Apply(sk, -1, c.time, false, nullptr, 0.5f, c.blend, MixDirection::In);
    EXPECT_NEAR(sk.bones()[2].rotation, c.expected, kEps) << static_cast<int>(c.blend) << " at " << c.time;
  }
  // Mixing out with Setup puts a switched attachment back; the attachment timeline keys none.
  const Animation* jump = sk.data().FindAnimation("jump");
  jump->Apply(sk, 0, 0.4f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
  EXPECT_EQ(sk.slots()[2].attachment(), nullptr);
  jump->Apply(sk, 0, 0.4f, false, nullptr, 1, MixBlend::Setup, MixDirection::Out);
  EXPECT_EQ(sk.slots()[2].attachment()->name(), "head");
  EXPECT_EQ(sk.draw_order(), (std::vector<int>{0, 1, 2}));
}

TEST(SpineSkeleton, OlderExportPosesTheSame) {
  auto atlas = Atlas::Parse(Read("hero_old.atlas"), "hero_old.atlas");
  auto data = SkeletonJson::Parse(Read("hero38.json"), "hero38.json", atlas);
  EXPECT_EQ(data->version_major, 3);
  Skeleton sk(data);
  const Animation* walk = data->FindAnimation("walk");
  walk->Apply(sk, 0, 0.25f, false, nullptr, 1, MixBlend::Setup, MixDirection::In);
  sk.UpdateWorldTransform();
  // "curve": 1/3, c2 0, c3 2/3, c4 1 is the smooth step: at a quarter, 0.15625 of the way.
  EXPECT_NEAR(sk.bones()[1].x, 1.5625f, kEps);
  // The same curve as an array on the rotation, over its 0.5 s segment: at half, half.
  EXPECT_NEAR(sk.bones()[2].rotation, 90 + 45, kEps);
  EXPECT_NEAR(sk.slots()[0].color.g, 0.75f, kEps);
  // Unweighted deform: vertex 1's x (10) gains 4 over 1 s.
  ASSERT_EQ(sk.slots()[1].deform.size(), 8u);
  EXPECT_NEAR(sk.slots()[1].deform[2], 11, kEps);
  EXPECT_NEAR(sk.slots()[1].deform[3], -2, kEps);
}

TEST(SpineSkeleton, SkinsAndAttachmentLookup) {
  Skeleton sk(Hero());
  EXPECT_EQ(sk.slots()[2].attachment()->name(), "head");
  const Attachment* default_head = sk.slots()[2].attachment();
  ASSERT_TRUE(sk.SetSkin("red"));
  // The red skin has its own head and arm mesh, which replace the default ones.
  EXPECT_NE(sk.slots()[2].attachment(), default_head);
  EXPECT_EQ(sk.slots()[1].attachment(), sk.data().FindSkin("red")->Get(1, "armmesh"));
  // A name the skin lacks comes from the default skin.
  EXPECT_EQ(sk.GetAttachment(2, "marker"), sk.data().default_skin->Get(2, "marker"));
  EXPECT_TRUE(sk.SetAttachment("hand", "marker"));
  EXPECT_EQ(sk.slots()[2].attachment()->type(), AttachmentType::Point);
  EXPECT_FALSE(sk.SetAttachment("hand", "nothing"));
  EXPECT_FALSE(sk.SetAttachment("nobody", "head"));
  EXPECT_FALSE(sk.SetSkin("blue"));
  EXPECT_TRUE(sk.SetAttachment("hand", ""));
  EXPECT_EQ(sk.slots()[2].attachment(), nullptr);
  sk.SetSlotsToSetupPose();
  EXPECT_EQ(sk.slots()[2].attachment(), sk.data().FindSkin("red")->Get(2, "head"));
}

TEST(SpineSkeleton, IkAndTransformConstraints) {
  // Two bones of length 10 from the origin and a target at (10, 10), 14.14 away: the law of
  // cosines puts the joint 45 degrees off the target line, so the first bone lies along x (or
  // along y with the other bend) and the second points at the target.
  const std::string base = R"({"skeleton": {"spine": "4.2.11"}, "bones": [
      {"name": "root"}, {"name": "a", "parent": "root", "length": 10},
      {"name": "b", "parent": "a", "x": 10, "length": 10, "rotation": 30},
      {"name": "t", "parent": "root", "x": 10, "y": 10, "rotation": 30},
      {"name": "c", "parent": "root", "inherit": "noScale"}],
    "ik": [{"name": "ik", "bones": ["a", "b"], "target": "t", "bendPositive": BEND}],
    "transform": [{"name": "tc", "order": 1, "bones": ["c"], "target": "t", "rotation": 15}],
    "physics": [{"name": "ignored", "bone": "c"}]})";
  for (bool positive : {true, false}) {
    std::string json = base;
    json.replace(json.find("BEND"), 4, positive ? "true" : "false");
    Skeleton sk(SkeletonJson::Parse(json, "ik.json", nullptr));
    sk.UpdateWorldTransform();
    const Bone& a = sk.bones()[1];
    const Bone& b = sk.bones()[2];
    EXPECT_NEAR(a.WorldRotationX(), positive ? 0 : 90, kEps);
    ExpectWorld(b, positive ? 10 : 0, positive ? 0 : 10);
    EXPECT_NEAR(b.rotation, positive ? 90 : -90, kEps);
    float tip_x, tip_y;
    b.LocalToWorld(10, 0, tip_x, tip_y);
    EXPECT_NEAR(tip_x, 10, kEps);
    EXPECT_NEAR(tip_y, 10, kEps);
    // The transform constraint puts c on the target, turned as it is plus the offset.
    const Bone& c = sk.bones()[4];
    ExpectWorld(c, 10, 10);
    EXPECT_NEAR(c.WorldRotationX(), 45, kEps);
  }
  // One bone: turned to face the target; with mix 0.5, half way.
  Skeleton one(SkeletonJson::Parse(R"({"skeleton": {"spine": "4.0.64"}, "bones": [{"name": "root"},
      {"name": "a", "parent": "root", "length": 10}, {"name": "t", "parent": "root", "y": 10}],
      "ik": [{"name": "ik", "bones": ["a"], "target": "t", "mix": 0.5}]})", "ik1.json", nullptr));
  one.UpdateWorldTransform();
  EXPECT_NEAR(one.bones()[1].WorldRotationX(), 45, kEps);
  one.ik_constraints()[0].mix = 1;
  one.SetBonesToSetupPose();
  EXPECT_FLOAT_EQ(one.ik_constraints()[0].mix, 0.5f);
}

TEST(SpineSkeleton, SkinBonesAreActiveOnlyWithTheirSkin) {
  Skeleton sk(SkeletonJson::Parse(R"({"skeleton": {"spine": "4.1.0"}, "bones": [{"name": "root"},
      {"name": "cape", "parent": "root", "skin": true}, {"name": "tip", "parent": "cape"}],
      "slots": [{"name": "s", "bone": "tip", "attachment": "r"}],
      "skins": [{"name": "default", "attachments": {"s": {"r": {}}}}, {"name": "caped", "bones": ["cape"]}]})",
                                  "skinbones.json", nullptr));
  DrawList list;
  sk.UpdateWorldTransform();
  list.Build(sk);
  EXPECT_FALSE(sk.bones()[1].active);
  EXPECT_FALSE(sk.bones()[2].active);  // under an inactive bone
  EXPECT_TRUE(list.commands().empty());
  ASSERT_TRUE(sk.SetSkin("caped"));
  sk.UpdateWorldTransform();
  list.Build(sk);
  EXPECT_TRUE(sk.bones()[2].active);
  ASSERT_EQ(list.commands().size(), 1u);
  EXPECT_EQ(list.commands()[0].page, nullptr);  // read without an atlas
  EXPECT_EQ(list.vertices()[0].v, 1.f);
}

// ---------------------------------------------------------------- animation state

struct Recorder {
  std::vector<std::string> lines;
  AnimationListener Listener() {
    return [this](AnimationState&, TrackEntry& e, EventType type, const Event* ev) {
      static const char* kNames[] = {"start", "interrupt", "end", "dispose", "complete", "event"};
      std::string line = std::string(kNames[static_cast<int>(type)]) + " " + e.animation->name();
      if (ev) line += " " + ev->data->name + "@" + std::to_string(ev->time).substr(0, 4) + "/" + std::to_string(ev->int_value);
      lines.push_back(line);
    };
  }
};

// A skeleton and an animation state on the fixture, every listener event recorded.
class SpineAnimationState : public ::testing::Test {
 protected:
  void SetUp() override { state.listener = rec.Listener(); }
  Skeleton sk{Hero()};
  std::shared_ptr<AnimationStateData> data = std::make_shared<AnimationStateData>(Hero());
  AnimationState state{data};
  Recorder rec;
};

TEST_F(SpineAnimationState, LoopingFiresEventsThenCompletes) {
  state.SetAnimation(0, "walk", true);
  for (int i = 0; i <= 16; ++i) {
    if (i) state.Update(0.125f);
    state.Apply(sk);
  }
  EXPECT_EQ(rec.lines, (std::vector<std::string>{
                           "start walk", "event walk step@0.25/0", "event walk step@0.75/2", "complete walk",
                           "event walk step@0.25/0", "event walk step@0.75/2", "complete walk"}));
  // Two seconds in, the loop is back at its start.
  sk.UpdateWorldTransform();
  EXPECT_NEAR(sk.bones()[1].x, 0, kEps);
}

TEST_F(SpineAnimationState, MixesBetweenAnimations) {
  ASSERT_TRUE(data->SetMix("walk", "jump", 0.2f));
  state.SetAnimation(0, "walk", true);
  state.Update(0.5f);
  state.Apply(sk);
  EXPECT_NEAR(sk.bones()[1].x, 5, kEps);
  EXPECT_NEAR(sk.bones()[2].rotation, 180, kEps);

  TrackEntry* jump = state.SetAnimation(0, "jump", false);
  ASSERT_NE(jump, nullptr);
  EXPECT_FLOAT_EQ(jump->mix_duration, 0.2f);
  state.Update(0.1f);
  state.Apply(sk);
  // Half way through the mix (walk at 0.6, jump at 0.1):
  // hip x is keyed by walk only, so it fades to the setup pose: 6 * 0.5.
  EXPECT_NEAR(sk.bones()[1].x, 3, kEps);
  // hip y is keyed by jump only, so it fades in from the setup pose: 10 + 3.125 * 0.5.
  EXPECT_NEAR(sk.bones()[1].y, 11.5625f, kEps);
  // The arm is keyed by both: from walk's 90 + 72 towards jump's 90 + 10, half way.
  EXPECT_NEAR(sk.bones()[2].rotation, 131, kEps);
  // Walk's colour fades back to the slot's setup colour: g from 0.4 half way to 1.
  EXPECT_NEAR(sk.slots()[0].color.g, 0.7f, kEps);
  EXPECT_NEAR(sk.slots()[1].deform[0], 0.2f, kEps);  // jump's deform (0.4 at 0.1 s) at half weight

  state.Update(0.1f);
  state.Apply(sk);
  // The mix is complete: jump alone at 0.2.
  EXPECT_NEAR(sk.bones()[1].x, 0, kEps);
  EXPECT_NEAR(sk.bones()[1].y, 20, kEps);
  EXPECT_NEAR(sk.bones()[2].rotation, 60, kEps);
  state.Update(0.1f);
  state.Apply(sk);
  state.Update(0.2f);
  state.Apply(sk);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"start walk", "event walk step@0.25/0", "interrupt walk",
                                                 "start jump", "end walk", "dispose walk", "event jump land@0.50/0",
                                                 "complete jump"}));
}

TEST_F(SpineAnimationState, InterruptingAMixKeepsThePose) {
  data->default_mix = 0.2f;
  state.SetAnimation(0, "walk", true);
  state.Update(0.5f);
  state.Apply(sk);
  state.SetAnimation(0, "jump", false);
  state.Update(0.1f);
  state.Apply(sk);
  const float before = sk.bones()[2].rotation;
  EXPECT_NEAR(before, 131, kEps);  // as in MixesBetweenAnimations
  // Back to walk half way through: the interrupted mix counts at the half it had reached, so the
  // first frame of the new mix shows the same pose.
  TrackEntry* again = state.SetAnimation(0, "walk", true);
  state.Update(0);
  state.Apply(sk);
  EXPECT_NEAR(sk.bones()[2].rotation, before, kEps);
  ASSERT_NE(again->mixing_from, nullptr);
  EXPECT_EQ(again->mixing_from->mixing_from->animation->name(), "walk");
  for (int i = 0; i < 4; ++i) {
    state.Update(0.1f);
    state.Apply(sk);
  }
  // Walk alone again, 0.4 s in: 90 + 72. The first walk left when jump's own mix from it ended,
  // jump when the new mix ended.
  EXPECT_EQ(again->mixing_from, nullptr);
  EXPECT_NEAR(sk.bones()[2].rotation, 162, kEps);
  const auto restart = std::find(rec.lines.rbegin(), rec.lines.rend(), "start walk").base();
  EXPECT_EQ(std::vector<std::string>(restart, rec.lines.end()),
            (std::vector<std::string>{"end walk", "dispose walk", "end jump", "dispose jump", "event walk step@0.25/0"}));
  state.ClearTrack(0);
  EXPECT_EQ(state.GetCurrent(0), nullptr);
  EXPECT_EQ(rec.lines.back(), "dispose walk");
}

TEST_F(SpineAnimationState, QueuedAnimationStartsAfterTheLoopLessTheMix) {
  data->default_mix = 0.2f;
  state.SetAnimation(0, "walk", true);
  TrackEntry* jump = state.AddAnimation(0, "jump", false, 0);
  // walk completes its loop at 1 s; the mix of 0.2 s ends there.
  EXPECT_FLOAT_EQ(jump->delay, 0.8f);
  int switched_at = 0;
  for (int i = 1; i <= 10 && !switched_at; ++i) {
    state.Update(0.125f);
    if (state.GetCurrent(0) == jump) switched_at = i;
    state.Apply(sk);
  }
  // The switch comes on the update after walk was shown past 0.8 s (at 0.875), and jump keeps
  // the time beyond it: it started at 0.8, so it is at 0.2 when walk would be at 1.0.
  EXPECT_EQ(switched_at, 8);
  EXPECT_NEAR(jump->track_time, 0.2f, 1e-5);
  EXPECT_EQ(jump->mixing_from->animation->name(), "walk");
}

TEST_F(SpineAnimationState, EmptyAnimationMixesToSetupAndClears) {
  state.SetAnimation(0, "walk", true);
  state.Update(0.5f);
  state.Apply(sk);
  state.SetEmptyAnimation(0, 0.25f);
  state.Update(0.125f);
  state.Apply(sk);
  EXPECT_NEAR(sk.bones()[1].x, 6.25f * 0.5f, kEps);  // walk at 0.625, half faded to setup
  for (int i = 0; i < 4; ++i) {
    state.Update(0.125f);
    state.Apply(sk);
  }
  EXPECT_NEAR(sk.bones()[1].x, 0, kEps);
  EXPECT_NEAR(sk.bones()[2].rotation, 90, kEps);
  EXPECT_EQ(state.GetCurrent(0), nullptr);
  EXPECT_EQ(rec.lines.back(), "dispose <empty>");
}

TEST_F(SpineAnimationState, TimeScaleDelayAndTrackLayers) {
  state.time_scale = 0.5f;
  TrackEntry* walk = state.SetAnimation(0, "walk", true);
  walk->time_scale = 2;
  state.Update(0.25f);
  EXPECT_NEAR(walk->track_time, 0.25f, 1e-6);
  // A delayed entry does not advance until its delay has passed.
  TrackEntry* jump = state.AddAnimation(1, "jump", false, 0.5f);
  state.Update(0.5f);  // 0.25 s of state time
  EXPECT_NEAR(jump->track_time, 0, 1e-6);
  state.Update(1.0f);  // 0.5 more: 0.25 past the delay
  EXPECT_NEAR(jump->track_time, 0.25f, 1e-6);
  // Track 1 replaces what it keys: the arm from jump at 0.25 (stepped -30), the hip x from walk.
  state.Apply(sk);
  EXPECT_NEAR(sk.bones()[2].rotation, 60, kEps);
  EXPECT_NEAR(sk.bones()[1].x, walk->AnimationTime() * 10, kEps);
}

TEST_F(SpineAnimationState, ListenersMaySetAnimations) {
  int completes = 0;
  TrackEntry* jump = state.SetAnimation(0, "jump", false);
  jump->listener = [&](AnimationState& s, TrackEntry&, EventType type, const Event*) {
    if (type == EventType::Complete) {
      ++completes;
      s.SetAnimation(0, "walk", true);
    }
  };
  for (int i = 0; i < 8; ++i) {
    state.Update(0.125f);
    state.Apply(sk);
  }
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(state.GetCurrent(0)->animation->name(), "walk");
}

// ---------------------------------------------------------------- drawing output

TEST(SpineDrawList, VerticesInDrawOrderWithPageColourAndBlend) {
  Skeleton sk(Hero());
  sk.UpdateWorldTransform();
  DrawList list;
  list.Build(sk);
  // body (normal blend), arm mesh (additive), head (normal): three commands on one page.
  ASSERT_EQ(list.commands().size(), 3u);
  const auto& cmds = list.commands();
  const Atlas& atlas = *sk.data().atlas;
  EXPECT_EQ(cmds[0].page, &atlas.pages()[0]);
  EXPECT_TRUE(cmds[0].premultiplied);
  EXPECT_EQ(cmds[1].blend, BlendMode::Additive);
  EXPECT_NEAR(cmds[1].dark.b, 0x30 / 255.f, 1e-6);
  EXPECT_EQ(cmds[0].vertex_count, 4u);
  EXPECT_EQ(cmds[0].index_count, 6u);
  EXPECT_EQ(cmds[1].vertex_count, 4u);
  EXPECT_EQ(cmds[1].index_count, 6u);
  const auto& v = list.vertices();
  ASSERT_EQ(v.size(), 12u);
  // body: 32x64 centred 32 above the hip at (0, 10); bottom-left first.
  const float body[4][4] = {{-16, 10, 0, 1}, {-16, 74, 0, 0}, {16, 74, 0.25f, 0}, {16, 10, 0.25f, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(v[i].x, body[i][0], kEps) << i;
    EXPECT_NEAR(v[i].y, body[i][1], kEps) << i;
    EXPECT_NEAR(v[i].u, body[i][2], 1e-6) << i;
    EXPECT_NEAR(v[i].v, body[i][3], 1e-6) << i;
    // Slot alpha 128/255 on a premultiplied page: every channel 128.
    EXPECT_EQ(v[i].r, 128);
    EXPECT_EQ(v[i].a, 128);
  }
  // The weighted mesh on the arm (at (5, 10), turned 90): (0,-2) -> (7, 10), (10,-2) -> (7, 20),
  // half (10, 2) on the arm and half (0, 2) on the hand -> (3, 20), (0, 2) -> (3, 10).
  const float mesh[4][2] = {{7, 10}, {7, 20}, {3, 20}, {3, 10}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(v[4 + i].x, mesh[i][0], kEps) << i;
    EXPECT_NEAR(v[4 + i].y, mesh[i][1], kEps) << i;
    EXPECT_EQ(v[4 + i].r, 255);
  }
  EXPECT_EQ(std::vector<int>(list.indices().begin() + 6, list.indices().begin() + 12), (std::vector<int>{0, 1, 2, 2, 3, 0}));
  // head on the hand at (5, 20), turned 90: corner (-8, -16) -> (5 + 16, 20 - 8).
  EXPECT_NEAR(v[8].x, 21, kEps);
  EXPECT_NEAR(v[8].y, 12, kEps);
  EXPECT_NEAR(v[8].u, 0.5f, 1e-6);
  EXPECT_NEAR(v[8].v, 0.25f, 1e-6);

  // Rebuilding a steady pose reuses the buffers.
  const Vertex* before = list.vertices().data();
  list.Build(sk);
  EXPECT_EQ(list.vertices().data(), before);
  EXPECT_EQ(list.vertices().size(), 12u);
}

// ---------------------------------------------------------------- bad input

constexpr const char* kBase = R"({"skeleton":{"spine":"4.0.64"},
"bones":[{"name":"root"},{"name":"b","parent":"root"}],
"slots":[{"name":"s","bone":"b","attachment":"m","color":"ffffffff"}],
"skins":[{"name":"default","attachments":{"s":{"m":{"type":"mesh","uvs":[0,0,1,0,1,1],"triangles":[0,1,2],"vertices":[0,0,1,0,1,1]}}}}],
"events":{"e":{}},
"animations":{"a":{"bones":{"b":{"rotate":[{"time":0},{"time":1,"value":5}]}}}}})";

std::string Edit(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SpineData, BadInputNamesTheFileAndThePlace) {
  ASSERT_NO_THROW(SkeletonJson::Parse(kBase, "base.json", nullptr));
  const std::string mesh = "/skins/0/attachments/s/m";
  const std::string anim = R"("animations":{"a":{)";
  struct Case {
    std::string from, to, where, says;
  };
  const std::vector<Case> cases = {
      {"4.0.64", "3.7.94", "/skeleton/spine", "\"3.7.94\" is not supported"},
      {"4.0.64", "4.3.01", "/skeleton/spine", "\"4.3.01\""},
      {"4.0.64", "2.1.27", "/skeleton/spine", "\"2.1.27\""},
      {"4.0.64", "four", "/skeleton/spine", "\"four\""},
      {R"("skeleton":{"spine":"4.0.64"},)", "", "/skeleton", "Spine version"},
      {R"("parent":"root")", R"("parent":"nope")", "/bones/1/parent", "parent bone \"nope\" not found"},
      {R"({"name":"root"},{"name":"b","parent":"root"})", R"({"name":"b","parent":"root"},{"name":"root"})",
       "/bones/0/parent", "not found"},
      {R"({"name":"root"},)", R"({"name":"b"},)", "/bones/1/name", "named twice"},
      {R"("bone":"b")", R"("bone":"x")", "/slots/0/bone", "bone \"x\" not found"},
      {R"("attachment":"m")", R"("attachment":"zz")", "/slots/0/attachment", "\"zz\""},
      {R"("color":"ffffffff")", R"("color":"fff")", "/slots/0/color", "RRGGBBAA"},
      {R"("triangles":[0,1,2])", R"("triangles":[0,1,3])", mesh + "/triangles/2", "out of range"},
      {R"("triangles":[0,1,2])", R"("triangles":[0,1])", mesh + "/triangles", "multiple of 3"},
      {R"("uvs":[0,0,1,0,1,1])", R"("uvs":[0,0,1,0,1])", mesh + "/uvs", "even"},
      {R"("vertices":[0,0,1,0,1,1])", R"("vertices":[0,0,1,0])", mesh + "/vertices/0", "bone count"},
      {R"("vertices":[0,0,1,0,1,1])", R"("vertices":[1,5,0,0,1,1,0,0,0,1,1,0,0,0,1])", mesh + "/vertices/1",
       "bone index"},
      {R"("vertices":[0,0,1,0,1,1])", R"("vertices":[1,1,0,0,1,1,1,0,0,1,1,1,0,0,1,7])", mesh + "/vertices",
       "beyond"},
      {R"("vertices":[0,0,1,0,1,1])", R"("vertices":[1,1,0,0,1,1,1,0])", mesh + "/vertices", "ends inside"},
      {R"("type":"mesh")", R"("type":"blob")", mesh + "/type", "unknown attachment type"},
      {R"("type":"mesh","uvs")", R"("type":"boundingbox","vertexCount":1000000000,"uvs")", mesh + "/vertexCount",
       "out of range"},
      {R"({"time":0},{"time":1,"value":5})", R"({"time":2},{"time":1,"value":5})", "/animations/a/bones/b/rotate/1/time",
       "out of time order"},
      {R"("rotate":)", R"("spin":)", "/animations/a/bones/b/spin", "unknown bone timeline"},
      {R"("bones":{"b":{"rotate")", R"("bones":{"q":{"rotate")", "/animations/a/bones/q", "bone \"q\" not found"},
      {R"({"time":0},{"time":1)", R"({"time":0,"curve":[1,2]},{"time":1)", "/animations/a/bones/b/rotate/0/curve",
       "needs 4 numbers"},
      {R"({"time":0},{"time":1)", R"({"time":0,"curve":"wobbly"},{"time":1)", "/animations/a/bones/b/rotate/0/curve",
       "unknown curve"},
      {R"({"time":0},{"time":1)", R"({"time":"soon"},{"time":1)", "/animations/a/bones/b/rotate/0/time", "number"},
      {anim, anim + R"("attachments":{"default":{"s":{"m":{"deform":[{"offset":4,"vertices":[1,2,3]}]}}}},)",
       "/animations/a/attachments/default/s/m/deform/0/vertices", "run past"},
      {anim, anim + R"("attachments":{"nope":{"s":{"m":{"deform":[]}}}},)", "/animations/a/attachments/nope",
       "skin \"nope\" not found"},
      {anim, anim + R"("drawOrder":[{"offsets":[{"slot":"s","offset":1}]}],)",
       "/animations/a/drawOrder/0/offsets/0/offset", "outside the draw order"},
      {anim, anim + R"("events":[{"time":0,"name":"nope"}],)", "/animations/a/events/0/name", "event \"nope\""},
      {anim, anim + R"("slots":{"s":{"rgba":[{"color":"12"}]}},)", "/animations/a/slots/s/rgba/0/color", "RRGGBBAA"},
      {R"("vertices":[0,0,1,0,1,1]}}}}])",
       R"("vertices":[0,0,1,0,1,1]}}}},{"name":"x","attachments":{"s":{"l":{"type":"linkedmesh","parent":"gone"}}}}])",
       "/skins/1/attachments/s/l/parent", "parent mesh \"gone\""},
      {R"(}}}}})", R"(}}}})", "offset", "malformed JSON"},
  };
  for (const auto& c : cases) {
    const std::string json = Edit(kBase, c.from, c.to);
    try {
      SkeletonJson::Parse(json, "bad.json", nullptr);
      ADD_FAILURE() << "accepted: " << c.to;
    } catch (const SpineError& e) {
      EXPECT_EQ(e.file(), "bad.json");
      if (c.where == "offset") EXPECT_EQ(e.where().rfind("offset ", 0), 0u) << e.what();
      else EXPECT_EQ(e.where(), c.where) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(SpineData, LimitsAndAtlasRegionsAreEnforced) {
  Limits tight;
  tight.max_bones = 1;
  try {
    SkeletonJson::Parse(kBase, "base.json", nullptr, tight);
    ADD_FAILURE();
  } catch (const SpineError& e) {
    EXPECT_EQ(e.where(), "/bones");
  }
  tight = {};
  tight.max_file_bytes = 10;
  EXPECT_THROW(SkeletonJson::Parse(kBase, "base.json", nullptr, tight), SpineError);
  // With an atlas, the mesh's region must be in it.
  auto atlas = Atlas::Parse(Read("hero.atlas"), "hero.atlas");
  try {
    SkeletonJson::Parse(kBase, "base.json", atlas);
    ADD_FAILURE();
  } catch (const SpineError& e) {
    EXPECT_EQ(e.where(), "/skins/0/attachments/s/m");
    EXPECT_NE(std::string(e.what()).find("region \"m\" not found in the atlas \"hero.atlas\""), std::string::npos);
  }
  EXPECT_THROW(SkeletonJson::Load("/nonexistent/hero.json", nullptr), SpineError);
}

}  // namespace
}  // namespace quen::spine
