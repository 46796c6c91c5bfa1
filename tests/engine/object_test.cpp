// The object model's life cycle, hierarchy and lookups, on the frame loop.
#include <gtest/gtest.h>

#include "tests/support/run_fixture.h"
#include "platform/core/object.h"
#include "platform/core/world.h"
#include "platform/lua/class_builder.h"

using namespace quen::engine;

namespace {

std::vector<std::string> g_calls;

class Recorder : public Behaviour {
  QUEN_REFLECT(Recorder)
 public:
  std::string tag = "r";
  void Awake() override { g_calls.push_back(tag + ".Awake"); }
  void OnEnable() override { g_calls.push_back(tag + ".OnEnable"); }
  void Start() override { g_calls.push_back(tag + ".Start"); }
  void Update() override { g_calls.push_back(tag + ".Update"); }
  void LateUpdate() override { g_calls.push_back(tag + ".LateUpdate"); }
  void OnDisable() override { g_calls.push_back(tag + ".OnDisable"); }
  void OnDestroy() override { g_calls.push_back(tag + ".OnDestroy"); }
};

class Thrower : public Behaviour {
  QUEN_REFLECT(Thrower)
 public:
  int updates = 0;
  void Update() override {
    ++updates;
    throw std::runtime_error("boom");
  }
};

}  // namespace

QUEN_DEFINE_TYPE(Recorder, "Tests.Recorder", Behaviour) { type.Field<&Recorder::tag>("tag"); }
QUEN_DEFINE_TYPE(Thrower, "Tests.Thrower", Behaviour) {}

class ObjectTest : public quen::test::RunFixture {
 protected:
  void SetUp() override {
    World::Get().SetClock(ClockMode::Virtual, 1.0 / 60);
    g_calls.clear();
  }
  Recorder* Add(GameObject* go, const std::string& tag) {
    auto c = std::make_shared<Recorder>();
    c->tag = tag;
    return static_cast<Recorder*>(go->AddComponentInstance(c));
  }
};

TEST_F(ObjectTest, LifeCycleOrderAcrossFrames) {
  GameObject* go = GameObject::Create("A");
  Recorder* r = Add(go, "a");
  // Holders keep destroyed objects in memory, where they read as destroyed.
  auto hold_go = go->shared();
  auto hold_r = r->shared_from_this();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a.Awake", "a.OnEnable"}));
  g_calls.clear();
  World::Get().RunFrame();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a.Start", "a.Update", "a.LateUpdate"}));
  g_calls.clear();
  r->set_enabled(false);
  World::Get().RunFrame();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a.OnDisable"}));
  g_calls.clear();
  Object::Destroy(go);
  EXPECT_FALSE(go->IsDestroyed()) << "destroy waits for the end of the frame";
  World::Get().RunFrame();
  EXPECT_TRUE(go->IsDestroyed());
  EXPECT_TRUE(r->IsDestroyed());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a.OnDestroy"}));
}

TEST_F(ObjectTest, InactiveObjectsWaitForActivation) {
  GameObject* parent = GameObject::Create("P");
  parent->SetActive(false);
  GameObject* child = GameObject::Create("C", parent);
  Add(child, "c");
  EXPECT_TRUE(g_calls.empty());
  World::Get().RunFrame();
  EXPECT_TRUE(g_calls.empty());
  parent->SetActive(true);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"c.Awake", "c.OnEnable"}));
  g_calls.clear();
  parent->SetActive(false);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"c.OnDisable"}));
  g_calls.clear();
  // Activating the child alone changes nothing while the parent is inactive.
  child->SetActive(false);
  child->SetActive(true);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_FALSE(child->activeInHierarchy());
}

TEST_F(ObjectTest, DestroyImmediateAndComponentDestroy) {
  GameObject* go = GameObject::Create("A");
  GameObject* kid = GameObject::Create("K", go);
  auto hold_kid = kid->shared();
  Recorder* a = Add(go, "a");
  Add(kid, "k");
  g_calls.clear();
  Object::DestroyImmediate(a);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a.OnDisable", "a.OnDestroy"}));
  EXPECT_EQ(go->GetComponent<Recorder>(), nullptr);
  g_calls.clear();
  Object::DestroyImmediate(go);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"k.OnDisable", "k.OnDestroy"}));
  EXPECT_TRUE(kid->IsDestroyed());
  EXPECT_TRUE(World::Get().roots().empty());
}

TEST_F(ObjectTest, FindAndComponentLookups) {
  GameObject* entry = GameObject::Create("Entry");
  GameObject* canvas = GameObject::Create("Canvas", entry);
  GameObject* image = GameObject::Create("Image", canvas);
  Recorder* r = Add(image, "i");
  EXPECT_EQ(entry->transform()->Find("Canvas/Image"), image->transform());
  EXPECT_EQ(entry->transform()->Find("Canvas/Missing"), nullptr);
  EXPECT_EQ(GameObject::Find("Image"), image);
  EXPECT_EQ(GameObject::Find("Entry/Canvas/Image"), image);
  EXPECT_EQ(image->GetComponent<Recorder>(), r);
  EXPECT_EQ(image->GetComponent("Recorder"), r);
  EXPECT_EQ(image->GetComponent("Tests.Recorder"), r);
  EXPECT_EQ(image->GetComponent("Behaviour"), r) << "a base class name finds the derived component";
  EXPECT_EQ(image->GetComponent("Nope"), nullptr);
  canvas->SetActive(false);
  EXPECT_EQ(GameObject::Find("Image"), nullptr) << "Find sees active objects only";
  EXPECT_EQ(entry->GetComponentsInChildren<Recorder>(true).size(), 1u);
  EXPECT_EQ(entry->GetComponentsInChildren<Recorder>(false).size(), 0u);
}

TEST_F(ObjectTest, SceneChangeKeepsMarkedRoots) {
  GameObject* keep = GameObject::Create("Keep");
  GameObject* child = GameObject::Create("Child", keep);
  child->SetDontDestroyOnLoad();  // the flag goes to the root
  GameObject* drop = GameObject::Create("Drop");
  auto hold_drop = drop->shared();
  World::Get().UnloadScene();
  EXPECT_FALSE(keep->IsDestroyed());
  EXPECT_TRUE(drop->IsDestroyed());
}

TEST_F(ObjectTest, ReparentingAndRectTransformReplacement) {
  GameObject* a = GameObject::Create("A");
  GameObject* b = GameObject::Create("B");
  a->transform()->localPosition = {10, 0, 0};
  b->transform()->localPosition = {1, 2, 0};
  b->transform()->SetParent(a->transform(), true);
  EXPECT_EQ(b->transform()->parent(), a->transform());
  EXPECT_NEAR(b->transform()->localPosition.x, -9, 1e-5);
  EXPECT_NEAR(b->transform()->position().x, 1, 1e-5);
  EXPECT_EQ(World::Get().roots().size(), 1u);
  a->transform()->SetParent(b->transform());  // a cycle is refused
  EXPECT_EQ(a->transform()->parent(), nullptr);

  auto* rt = a->AddComponent<RectTransform>();
  EXPECT_EQ(a->transform(), rt);
  EXPECT_EQ(b->transform()->parent(), rt) << "children follow the new transform";
  rt->sizeDelta = {200, 100};
  auto* brt = b->AddComponent<RectTransform>();
  brt->anchorMin = {0, 0};
  brt->anchorMax = {1, 1};
  brt->sizeDelta = {-20, 0};
  EXPECT_FLOAT_EQ(brt->rect().width, 180);
  EXPECT_FLOAT_EQ(brt->rect().height, 100);
}

TEST_F(ObjectTest, FailingCallbackLosesOnlyThatCall) {
  GameObject* go = GameObject::Create("A");
  auto* t = go->AddComponent<Thrower>();
  Add(go, "after");
  g_calls.clear();
  World::Get().RunFrame();
  World::Get().RunFrame();
  EXPECT_EQ(t->updates, 2);
  EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "after.Update"), 2);
}

TEST_F(ObjectTest, ClocksAndTimeScale) {
  Time::SetTimeScale(1);
  double t0 = Time::time(), u0 = Time::unscaledTime();
  int64_t f0 = Time::frameCount();
  World::Get().SetClock(ClockMode::Virtual, 0.5);
  World::Get().RunFrame();
  Time::SetTimeScale(2);
  World::Get().RunFrame();
  Time::SetTimeScale(1);
  EXPECT_DOUBLE_EQ(Time::time() - t0, 1.5);
  EXPECT_DOUBLE_EQ(Time::unscaledTime() - u0, 1.0);
  EXPECT_DOUBLE_EQ(Time::deltaTime(), 1.0);
  EXPECT_EQ(Time::frameCount() - f0, 2);
  EXPECT_EQ(World::Get().Run(5), 5);
}

namespace {
class PauseWatcher : public Behaviour {
  QUEN_REFLECT(PauseWatcher)
 public:
  std::vector<std::string> seen;
  void OnApplicationPause(bool p) override { seen.push_back(p ? "pause" : "resume"); }
  void OnApplicationFocus(bool f) override { seen.push_back(f ? "focus" : "blur"); }
};
}  // namespace
QUEN_DEFINE_TYPE(PauseWatcher, "Tests.PauseWatcher", Behaviour) {}

TEST_F(ObjectTest, PauseAndFocusReachLiveBehaviours) {
  auto* w = GameObject::Create("W")->AddComponent<PauseWatcher>();
  auto* off = GameObject::Create("Off")->AddComponent<PauseWatcher>();
  off->set_enabled(false);
  World::Get().SetPaused(true);
  World::Get().SetPaused(true);  // no change, no call
  World::Get().SetFocused(false);
  World::Get().SetFocused(true);
  World::Get().SetPaused(false);
  EXPECT_EQ(w->seen, (std::vector<std::string>{"pause", "blur", "focus", "resume"}));
  EXPECT_TRUE(off->seen.empty());
}

TEST_F(ObjectTest, RealClockIsPacedToTheTargetRate) {
  auto saved = World::Get().target_frame_rate;
  World::Get().target_frame_rate = [] { return 200; };
  World::Get().SetClock(ClockMode::Real);
  double start = Time::realtimeSinceStartup();
  World::Get().Run(20);
  double took = Time::realtimeSinceStartup() - start;
  World::Get().target_frame_rate = saved;
  World::Get().SetClock(ClockMode::Virtual, 1.0 / 60);
  // 20 frames at 200 per second take at least ~0.1 s; the deltas follow the wall clock.
  EXPECT_GE(took, 0.09);
  EXPECT_GT(Time::unscaledDeltaTime(), 0.0);
  EXPECT_LT(Time::unscaledDeltaTime(), 0.1);
}
