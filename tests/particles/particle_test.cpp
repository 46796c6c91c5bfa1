// Particle systems on a canvas: seeded emission that repeats exactly, the shapes, spaces, timing
// and caps, templates with bad values refused with the file and the place, and a golden picture
// of a seeded burst.
#include <cmath>

#include "platform/core/resources.h"
#include "platform/core/scene_loader.h"
#include "platform/ui/particle_system.h"
#include "tests/support/render_support.h"

namespace quen::test {
namespace {

class ParticleTest : public RenderTest {
 protected:
  void SetUp() override { Screen::SetSize(320, 240); }
  void TearDown() override { Screen::SetSize(Screen::kDefaultWidth, Screen::kDefaultHeight); }
  ParticleSystem* System(GameObject* parent, const std::string& name, Vector2 at = {}) {
    RectTransform* rt = Rect(parent, name, {10, 10}, at);
    rt->gameObject()->SetActive(false);  // configured before it wakes and plays
    auto* ps = rt->gameObject()->AddComponent<ParticleSystem>();
    return ps;
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) World::Get().RunFrame();
  }
};

// A burst of sparks thrown up and falling back, fading from yellow to red, shrinking.
void Sparks(ParticleSystem* ps, int64_t seed) {
  ps->randomSeed = seed;
  ps->looping = false;
  ps->duration = 1;
  ps->rateOverTime = 0;
  ps->AddBurst(0, 60, 80, 1, 0.01f);
  ps->shape = ParticleShape::Cone;
  ps->angle = 35;
  ps->radius = 6;
  ps->startSpeed = {80, 160};
  ps->startLifetime = {1.2f, 1.6f};
  ps->startSize = {6, 10};
  ps->startRotation = {0, 90};
  ps->rotationSpeed = {-180, 180};
  ps->gravity = {0, -200};
  ps->colorOverLifetime = {{0, {1, 1, 0.3f, 1}}, {0.6f, {1, 0.4f, 0.1f, 1}}, {1, {0.8f, 0, 0, 0}}};
  ps->sizeOverLifetime = {{0, 1}, {1, 0.3f}};
}

TEST_F(ParticleTest, ASeededBurstDrawsTheGoldenPicture) {
  GameObject* canvas = MakeCanvas();
  ParticleSystem* plain = System(canvas, "Plain", {-80, -80});
  Sparks(plain, 7);
  ParticleSystem* glow = System(canvas, "Glow", {80, -80});
  Sparks(glow, 8);
  glow->blend = RenderBlend::Additive;
  glow->texture = PatternTexture(8, 8, 2);
  glow->startColor = {0.6f, 0.8f, 1, 1};
  plain->gameObject()->SetActive(true);
  glow->gameObject()->SetActive(true);
  Frames(30);
  EXPECT_GE(plain->particleCount(), 60);
  ExpectGolden(DrawFrame(), "particle_burst");
}

TEST_F(ParticleTest, TheSameSeedDrawsTheSameParticles) {
  GameObject* canvas = MakeCanvas();
  ParticleSystem* a = System(canvas, "A");
  ParticleSystem* b = System(canvas, "B");
  ParticleSystem* c = System(canvas, "C");
  for (auto* ps : {a, b, c}) {
    Sparks(ps, 42);
    ps->gameObject()->SetActive(true);
  }
  c->randomSeed = 43;
  c->Stop();
  c->Play();  // a new seed takes effect when it starts playing
  Frames(20);
  ASSERT_EQ(a->particleCount(), b->particleCount());
  for (size_t i = 0; i < a->particles().size(); ++i) {
    EXPECT_EQ(a->particles()[i].position, b->particles()[i].position) << i;
    EXPECT_EQ(a->particles()[i].color, b->particles()[i].color) << i;
  }
  bool differs = c->particleCount() != a->particleCount();
  for (size_t i = 0; !differs && i < a->particles().size(); ++i) differs = !(a->particles()[i].position == c->particles()[i].position);
  EXPECT_TRUE(differs) << "another seed, other particles";
}

TEST_F(ParticleTest, ShapesPlaceAndAimTheirParticles) {
  GameObject* canvas = MakeCanvas();
  struct Case {
    ParticleShape shape;
    float thickness;
    std::function<bool(const ParticleSystem::Particle&)> holds;
    const char* what;
  };
  const float kTan35 = std::tan(35 * 3.14159265f / 180);
  const Case cases[] = {
      {ParticleShape::Point, 1, [](const auto& p) { return p.position == Vector2{0, 0}; }, "from the centre"},
      {ParticleShape::Circle, 1, [](const auto& p) { return std::hypot(p.position.x, p.position.y) <= 20.001f; }, "within the circle"},
      {ParticleShape::Circle, 0, [](const auto& p) { return std::abs(std::hypot(p.position.x, p.position.y) - 20) < 1e-3f; }, "on its rim"},
      {ParticleShape::Cone, 1,
       [&](const auto& p) { return p.position.y == 0 && std::abs(p.position.x) <= 20 && p.velocity.y > 0 &&
                                   std::abs(p.velocity.x) <= p.velocity.y * kTan35 + 1e-3f; },
       "on the base, within the angle"},
      {ParticleShape::Box, 1,
       [](const auto& p) { return std::abs(p.position.x) <= 15 && std::abs(p.position.y) <= 5 && p.velocity.x == 0; }, "in the box, upwards"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParticleSystem* ps = System(canvas, "S");
    ps->playOnAwake = false;
    ps->shape = c.shape;
    ps->radius = 20;
    ps->radiusThickness = c.thickness;
    ps->angle = 35;
    ps->boxSize = {30, 10};
    ps->startSpeed = {10, 10};
    ps->gameObject()->SetActive(true);
    ps->Emit(200);
    ASSERT_EQ(ps->particleCount(), 200);
    for (const auto& p : ps->particles()) ASSERT_TRUE(c.holds(p)) << p.position.x << ", " << p.position.y;
    Object::DestroyImmediate(ps->gameObject());
  }
}

TEST_F(ParticleTest, DelayDurationLoopingAndTheStopAction) {
  GameObject* canvas = MakeCanvas();
  ParticleSystem* ps = System(canvas, "Once");
  ps->looping = false;
  ps->duration = 0.5f;
  ps->startDelay = {0.25f, 0.25f};
  ps->rateOverTime = 60;  // one a frame
  ps->startLifetime = {0.2f, 0.2f};
  ps->stopAction = ParticleStopAction::Destroy;
  ps->gameObject()->SetActive(true);
  Frames(15);
  EXPECT_EQ(ps->particleCount(), 0) << "still waiting out the delay";
  Frames(20);
  EXPECT_TRUE(ps->isEmitting());
  EXPECT_GT(ps->particleCount(), 0);
  Frames(11);
  EXPECT_FALSE(ps->isEmitting()) << "half a second of emission is over";
  EXPECT_TRUE(ps->isPlaying()) << "its particles live on";
  GameObject* go = ps->gameObject();
  auto hold = go->shared();
  Frames(14);
  EXPECT_TRUE(go->IsDestroyed()) << "its last particle gone, it destroyed itself";

  ParticleSystem* loop = System(canvas, "Loop");
  loop->duration = 0.1f;
  loop->rateOverTime = 0;
  loop->AddBurst(0, 5, 5, 1, 0.01f);
  loop->startLifetime = {10, 10};
  loop->gameObject()->SetActive(true);
  Frames(30);  // half a second: five turns of 0.1 s, a burst at the start of each
  EXPECT_EQ(loop->particleCount(), 25);
  loop->Pause();
  Vector2 before = loop->particles()[0].position;
  Frames(5);
  EXPECT_EQ(loop->particles()[0].position, before);
  loop->Play();
  EXPECT_FALSE(loop->isPaused());
}

TEST_F(ParticleTest, WorldSpaceParticlesStayWhereTheyWereEmitted) {
  GameObject* canvas = MakeCanvas();
  ParticleSystem* local = System(canvas, "Local");
  ParticleSystem* world = System(canvas, "World");
  world->simulationSpace = ParticleSpace::World;
  for (auto* ps : {local, world}) {
    ps->playOnAwake = false;
    ps->shape = ParticleShape::Point;
    ps->startSpeed = {0, 0};
    ps->gameObject()->SetActive(true);
    ps->Emit(1);
  }
  for (auto* ps : {local, world}) dynamic_cast<RectTransform*>(ps->transform())->SetAnchoredPosition({50, 0});
  std::vector<UI::UIMesh> a, b;
  local->PopulateMesh(a);
  world->PopulateMesh(b);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NEAR(a[0].vertices[0].position.x, -0.5f, 1e-4) << "moved along: still on its emitter";
  EXPECT_NEAR(b[0].vertices[0].position.x, -50.5f, 1e-4) << "left behind where it was emitted";
}

TEST_F(ParticleTest, LiveParticlesAreCapped) {
  GameObject* canvas = MakeCanvas();
  ParticleSystem* ps = System(canvas, "Capped");
  ps->playOnAwake = false;
  ps->gameObject()->SetActive(true);
  ps->maxParticles = 50;
  ps->Emit(1000);
  EXPECT_EQ(ps->particleCount(), 50);
  ps->Clear();
  ps->maxParticles = -5;  // scripts may set anything: the cap still holds
  ps->Emit(10);
  EXPECT_EQ(ps->particleCount(), 0);
  ps->maxParticles = 2000000000;
  EXPECT_EQ(ps->liveCap(), kMaxLiveParticles);
  ps->AddBurst(0, -3, 2000000000, 5000, 0);
  EXPECT_EQ(ps->bursts.back().count.y, kMaxLiveParticles);
  EXPECT_EQ(ps->bursts.back().cycles, 1000);
}

TEST_F(ParticleTest, TemplatesWithBadValuesNameTheFileAndThePlace) {
  auto tree_with = [](const std::string& fields) {
    return R"({"format": "quen.tree", "version": 1, "root": {"name": "fx", "components": [
      {"type": "RectTransform"}, {"type": "Engine.ParticleSystem", "fields": {)" + fields + "}}]}}";
  };
  struct Case {
    const char* fields;
    const char* where;
  };
  const Case cases[] = {
      {R"("maxParticles": -1)", "/root/components/1/fields/maxParticles"},
      {R"("maxParticles": 1000000000)", "/root/components/1/fields/maxParticles"},
      {R"("rateOverTime": -4)", "/root/components/1/fields/rateOverTime"},
      {R"("duration": 0)", "/root/components/1/fields/duration"},
      {R"("startLifetime": [3, 1])", "/root/components/1/fields/startLifetime"},
      {R"("bursts": [{"time": 0, "count": -3}])", "/root/components/1/fields/bursts/0/count"},
      {R"("bursts": [{"count": [5, 1e12]}])", "/root/components/1/fields/bursts/0/count"},
      {R"("bursts": [{"count": 5, "cycles": 0}])", "/root/components/1/fields/bursts/0/cycles"},
      {R"("bursts": [{"count": 5, "often": true}])", "/root/components/1/fields/bursts/0/often"},
      {R"("colorOverLifetime": [{"time": 2, "color": [1, 0, 0]}])", "/root/components/1/fields/colorOverLifetime/0/time"},
      {R"("shape": "Sphere")", "/root/components/1/fields/shape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    try {
      ObjectTree::Parse(tree_with(c.fields), "fx/bad.prefab");
      ADD_FAILURE() << "accepted";
    } catch (const SceneError& e) {
      EXPECT_EQ(e.file(), "fx/bad.prefab");
      EXPECT_EQ(e.where(), c.where) << e.what();
    }
  }
  auto good = ObjectTree::Parse(tree_with(R"("maxParticles": 20, "shape": "Box", "bursts": [{"count": [2, 4], "cycles": 3, "interval": 0.1}],
      "sizeOverLifetime": [{"time": 0, "value": 1}, {"time": 1, "value": 0}], "blend": "Additive")"), "fx/good.prefab");
  GameObject* fx = Instantiate(*good);
  auto* ps = fx->GetComponent<ParticleSystem>();
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->shape, ParticleShape::Box);
  EXPECT_EQ(ps->bursts.size(), 1u);
  EXPECT_EQ(ps->blend, RenderBlend::Additive);
  EXPECT_TRUE(ps->isPlaying()) << "it plays on awake";
}

}  // namespace
}  // namespace quen::test
