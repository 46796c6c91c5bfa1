// Scenes and templates: reading the object-tree format, its error reports, instancing with
// references remapped, and the life cycle of instanced objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_fixture.h"
#include "platform/core/resources.h"
#include "platform/core/scene_loader.h"
#include "platform/core/world.h"
#include "platform/lua/class_builder.h"

using namespace quen::engine;

namespace {

std::vector<std::string> g_calls;

enum class Mode { Idle = 0, Spin = 1, Bonus = 7 };

// An asset type: shared between instances, loaded through AssetResolver.
class Sheet : public Reflected {
  QUEN_REFLECT(Sheet)
 public:
  std::string origin;
};

// A component with one field of every kind the format reads.
class Probe : public Behaviour {
  QUEN_REFLECT(Probe)
 public:
  int count = 0;
  float ratio = 0;
  std::string label;
  bool flag = false;
  Vector3 offset;
  Color tint;
  Mode mode = Mode::Idle;
  GameObject* target = nullptr;
  Probe* buddy = nullptr;
  Transform* anchor = nullptr;
  std::vector<int> numbers;
  std::vector<GameObject*> items;
  std::shared_ptr<Sheet> sheet;

  // What Awake saw of the references: they must already be set.
  std::string seen_in_awake;

  void Awake() override {
    seen_in_awake = target ? target->name() : "-";
    g_calls.push_back(label + ".Awake(" + seen_in_awake + ")");
  }
  void OnEnable() override { g_calls.push_back(label + ".OnEnable"); }
  void Start() override { g_calls.push_back(label + ".Start"); }
  void OnDisable() override { g_calls.push_back(label + ".OnDisable"); }
};

// A component type that cannot be made on its own.
class Part : public Behaviour {
  QUEN_REFLECT(Part)
 public:
  virtual void Act() = 0;
};

// Another behaviour, to sit beside a Probe; its Awake destroys its victim at once.
class Killer : public Behaviour {
  QUEN_REFLECT(Killer)
 public:
  GameObject* victim = nullptr;
  void Awake() override {
    g_calls.push_back("killer.Awake");
    Object::DestroyImmediate(victim);
  }
};

}  // namespace

QUEN_DEFINE_TYPE(Part, "SceneTests.Part", Behaviour) {}
QUEN_DEFINE_TYPE(Killer, "SceneTests.Killer", Behaviour) { type.Field<&Killer::victim>("victim"); }
QUEN_DEFINE_ROOT_TYPE(Sheet, "SceneTests.Sheet") {}

QUEN_DEFINE_TYPE(Probe, "SceneTests.Probe", Behaviour) {
  type.Field<&Probe::count>("count");
  type.Field<&Probe::ratio>("ratio");
  type.Field<&Probe::label>("label");
  type.Field<&Probe::flag>("flag");
  type.Field<&Probe::offset>("offset");
  type.Field<&Probe::tint>("tint");
  type.Field<&Probe::mode>("mode");
  type.Field<&Probe::target>("target");
  type.Field<&Probe::buddy>("buddy");
  type.Field<&Probe::anchor>("anchor");
  type.Field<&Probe::numbers>("numbers");
  type.Field<&Probe::items>("items");
  type.Field<&Probe::sheet>("sheet");
}

namespace {

// Declares Mode's value names, as an enum's declaration does.
void RegisterMode() {
  static TypeInfo mode("SceneTests.Mode", typeid(Mode), nullptr);
  if (mode.enum_values.empty()) {
    mode.is_enum = true;
    mode.enum_values = {{"Idle", 0}, {"Spin", 1}, {"Bonus", 7}};
    TypeRegistry::Global().Add(&mode);
  }
}

std::string Template(const std::string& root) {
  return R"({"format": "quen.tree", "version": 1, "root": )" + root + "}";
}

// A root "Root" holding one Probe with the given fields, and two children to point at.
std::string ProbeTemplate(const std::string& fields) {
  return Template(R"({"name": "Root", "components": [{"type": "SceneTests.Probe", "fields": )" + fields +
                  R"(}], "children": [{"name": "A", "components": [{"type": "Probe"}]}, {"name": "B"}]})");
}

class SceneTest : public quen::test::RunFixture {
 protected:
  void SetUp() override {
    g_calls.clear();
    RegisterMode();
    Probe::StaticType();
    Part::StaticType();
    Killer::StaticType();
    Sheet::StaticType();
    AssetResolver::SetLoader(Sheet::StaticType(), [](const std::string& kind, const std::string& path) {
      if (path == "missing") return std::shared_ptr<Sheet>();
      auto s = std::make_shared<Sheet>();
      s->origin = kind + ":" + path;
      return s;
    });
  }
  void TearDown() override {
    World::Get().Clear();
    AssetResolver::SetLoader(Sheet::StaticType(), nullptr);
  }

  static Probe* ProbeOf(GameObject* go) { return go ? go->GetComponent<Probe>() : nullptr; }
  static GameObject* Child(GameObject* go, const char* path) {
    Transform* t = go->transform()->Find(path);
    return t ? t->gameObject() : nullptr;
  }
};

// ---------------------------------------------------------------- malformed input

struct BadCase {
  const char* label;
  std::string json;
  std::string where;  // the exact place reported
  std::string what;   // a phrase of the message
};

TEST_F(SceneTest, MalformedTreesNameFileAndPlace) {
  std::string deep = R"({"name": "n0")";
  for (int i = 1; i <= kMaxTreeDepth; ++i) deep += R"(, "children": [{"name": "n)" + std::to_string(i) + "\"";
  for (int i = 1; i <= kMaxTreeDepth; ++i) deep += "}]";
  deep += "}";
  std::string deep_where = "/root";
  for (int i = 1; i <= kMaxTreeDepth; ++i) deep_where += "/children/0";

  const std::vector<BadCase> cases = {
      {"syntax", "{\"format\": \"quen.tree\",\n \"version\": 1,\n \"root\": {\"name\": \"a\",}}",
       "line 3, column 23 (offset 61)", "Missing a name"},
      {"not an object", "[1, 2]", "", "expected a JSON object"},
      {"no root", R"({"format": "quen.tree", "version": 1})", "", "missing \"root\""},
      {"root and objects", R"({"format": "quen.tree", "version": 1, "root": {}, "objects": []})", "", "not both"},
      {"format", R"({"format": "other", "version": 1, "root": {}})", "/format", "quen.tree"},
      {"version", R"({"format": "quen.tree", "version": 2, "root": {}})", "/version", "unsupported version 2"},
      {"top key", R"({"format": "quen.tree", "version": 1, "root": {}, "extra": 1})", "", "unknown key \"extra\""},
      {"root kind", Template("[]"), "/root", "expected an object"},
      {"object key", Template(R"({"chidren": []})"), "/root", "unknown key \"chidren\""},
      {"repeated key", Template(R"({"name": "a", "name": "b"})"), "/root", "given twice"},
      {"name kind", Template(R"({"name": 5})"), "/root/name", "name as a string"},
      {"active kind", Template(R"({"active": "yes"})"), "/root/active", "true or false"},
      {"children kind", Template(R"({"children": {}})"), "/root/children", "expected an array"},
      {"child kind", Template(R"({"children": [{}, 3]})"), "/root/children/1", "expected an object"},
      {"keep on a child", Template(R"({"children": [{"dontDestroyOnLoad": true}]})"),
       "/root/children/0/dontDestroyOnLoad", "only a root object"},
      {"no type", Template(R"({"components": [{"fields": {}}]})"), "/root/components/0", "needs its \"type\""},
      {"unknown type", Template(R"({"components": [{"type": "Engine.UI.Nope"}]})"), "/root/components/0/type",
       "unknown type \"Engine.UI.Nope\""},
      {"abstract type", Template(R"({"components": [{"type": "SceneTests.Part"}]})"), "/root/components/0/type",
       "cannot be made"},
      {"not a component", Template(R"({"components": [{"type": "Engine.GameObject"}]})"),
       "/root/components/0/type", "not a component type"},
      {"two transforms",
       Template(R"({"components": [{"type": "RectTransform"}, {"type": "Engine.Transform"}]})"),
       "/root/components/1/type", "one transform"},
      {"enabled on a transform", Template(R"({"components": [{"type": "Transform", "enabled": false}]})"),
       "/root/components/0/enabled", "not a behaviour"},
      {"fields kind", Template(R"({"components": [{"type": "Probe", "fields": []}]})"),
       "/root/components/0/fields", "object of field values"},
      {"unknown field", ProbeTemplate(R"({"colr": 1})"), "/root/components/0/fields/colr",
       "unknown field \"colr\" of SceneTests.Probe"},
      {"repeated field", ProbeTemplate(R"({"numbers": [1], "numbers": [1, 2, 3]})"), "/root/components/0/fields",
       "given twice"},
      {"int kind", ProbeTemplate(R"({"count": "3"})"), "/root/components/0/fields/count", "expected an integer"},
      {"int fraction", ProbeTemplate(R"({"count": 1.5})"), "/root/components/0/fields/count", "expected an integer"},
      {"int range", ProbeTemplate(R"({"count": 10000000000})"), "/root/components/0/fields/count", "out of range"},
      {"float range", ProbeTemplate(R"({"ratio": 1e300})"), "/root/components/0/fields/ratio", "out of range"},
      {"string kind", ProbeTemplate(R"({"label": 3})"), "/root/components/0/fields/label", "expected a string"},
      {"bool kind", ProbeTemplate(R"({"flag": 1})"), "/root/components/0/fields/flag", "true or false"},
      {"vector size", ProbeTemplate(R"({"offset": [1, 2, 3, 4]})"), "/root/components/0/fields/offset",
       "array of 3 numbers"},
      {"vector element", ProbeTemplate(R"({"offset": [1, "a", 3]})"), "/root/components/0/fields/offset/1",
       "expected a number"},
      {"vector key", ProbeTemplate(R"({"offset": {"w": 1}})"), "/root/components/0/fields/offset/w",
       "unknown key \"w\""},
      {"colour hex", ProbeTemplate(R"({"tint": "#12345g"})"), "/root/components/0/fields/tint", "#rrggbb"},
      {"colour range", ProbeTemplate(R"({"tint": [255, 0, 0]})"), "/root/components/0/fields/tint/0", "from 0 to 1"},
      {"colour size", ProbeTemplate(R"({"tint": [1, 0]})"), "/root/components/0/fields/tint", "[r, g, b]"},
      {"enum name", ProbeTemplate(R"({"mode": "Spinning"})"), "/root/components/0/fields/mode",
       "unknown enum value \"Spinning\""},
      {"enum number", ProbeTemplate(R"({"mode": 3})"), "/root/components/0/fields/mode", "not a value of"},
      {"list element", ProbeTemplate(R"({"numbers": [1, 2, true]})"), "/root/components/0/fields/numbers/2",
       "expected an integer"},
      {"ref kind", ProbeTemplate(R"({"target": "A"})"), "/root/components/0/fields/target", "{\"ref\""},
      {"ref path", ProbeTemplate(R"({"target": {"ref": "A/Missing"}})"), "/root/components/0/fields/target",
       "\"A\" has no child \"Missing\""},
      {"ref upward", ProbeTemplate(R"({"target": {"ref": "../A"}})"), "/root/components/0/fields/target", "\"..\""},
      {"ref key", ProbeTemplate(R"({"target": {"ref": "A", "comp": "Probe"}})"),
       "/root/components/0/fields/target/comp", "unknown key \"comp\""},
      {"ref component type", ProbeTemplate(R"({"buddy": {"ref": "A", "component": "Nope"}})"),
       "/root/components/0/fields/buddy/component", "unknown type \"Nope\""},
      {"ref component mismatch", ProbeTemplate(R"({"buddy": {"ref": "A", "component": "Engine.RectTransform"}})"),
       "/root/components/0/fields/buddy/component", "holds SceneTests.Probe"},
      {"ref component missing", ProbeTemplate(R"({"buddy": {"ref": "B"}})"), "/root/components/0/fields/buddy",
       "has no SceneTests.Probe component"},
      {"ref in a list", ProbeTemplate(R"({"items": [{"ref": "A"}, {"ref": "C"}]})"),
       "/root/components/0/fields/items/1", "has no child \"C\""},
      {"asset kind", ProbeTemplate(R"({"sheet": {"blob": "x"}})"), "/root/components/0/fields/sheet/blob",
       "unknown asset reference kind"},
      {"asset shape", ProbeTemplate(R"({"sheet": "x"})"), "/root/components/0/fields/sheet", "{\"resource\""},
      {"asset missing", ProbeTemplate(R"({"sheet": {"resource": "missing"}})"),
       "/root/components/0/fields/sheet/resource", "could not be loaded"},
      {"scene ref without a root", R"({"format": "quen.tree", "version": 1, "objects": [
          {"name": "S", "components": [{"type": "Probe", "fields": {"target": {"ref": ""}}}]}]})",
       "/objects/0/components/0/fields/target", "starts with the name of a root"},
      {"scene ref to no root", R"({"format": "quen.tree", "version": 1, "objects": [
          {"name": "S", "components": [{"type": "Probe", "fields": {"target": {"ref": "T/x"}}}]}]})",
       "/objects/0/components/0/fields/target", "no root object \"T\""},
      {"too deep", Template(deep), deep_where, "nest deeper than 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      ObjectTree::Parse(c.json, "bad.prefab");
      ADD_FAILURE() << "parsed without an error";
    } catch (const SceneError& e) {
      EXPECT_EQ(e.file(), "bad.prefab");
      EXPECT_EQ(e.where(), c.where);
      std::string message = e.what();
      EXPECT_EQ(message.rfind("bad.prefab: " + (c.where.empty() ? "" : c.where + ": "), 0), 0u) << message;
      EXPECT_NE(message.find(c.what), std::string::npos) << message;
    }
  }
  // The loader objects of a failed parse never reach the world.
  EXPECT_TRUE(World::Get().roots().empty());

  AssetResolver::SetLoader(Sheet::StaticType(), nullptr);
  try {
    ObjectTree::Parse(ProbeTemplate(R"({"sheet": {"asset": "x"}})"), "bad.prefab");
    ADD_FAILURE() << "parsed without a loader";
  } catch (const SceneError& e) {
    EXPECT_EQ(e.where(), "/root/components/0/fields/sheet/asset");
    EXPECT_NE(std::string(e.what()).find("no loader for SceneTests.Sheet"), std::string::npos) << e.what();
  }
}

TEST_F(SceneTest, HugeNestingIsRefusedWithoutExhaustingTheStack) {
  std::string arrays(200000, '[');
  arrays += std::string(200000, ']');
  EXPECT_THROW(ObjectTree::Parse(arrays, "deep.prefab"), SceneError);
  std::string unclosed = Template(std::string(200000, '{'));
  EXPECT_THROW(ObjectTree::Parse(unclosed, "deep.prefab"), SceneError);
}

TEST_F(SceneTest, MissingFileIsASceneErrorNamingIt) {
  std::string path = std::string(QUEN_BINARY_DIR) + "/no-such-dir/window.prefab";
  try {
    ObjectTree::LoadFile(path);
    ADD_FAILURE();
  } catch (const SceneError& e) {
    EXPECT_EQ(e.file(), path);
  }
}

// ---------------------------------------------------------------- values and references

TEST_F(SceneTest, FieldValueForms) {
  struct Form {
    std::string fields;
    std::function<bool(const Probe&)> check;
  };
  const std::vector<Form> forms = {
      {R"({"count": -12, "ratio": 0.25, "label": "hi", "flag": true})",
       [](const Probe& p) { return p.count == -12 && p.ratio == 0.25f && p.label == "hi" && p.flag; }},
      {R"({"label": null})", [](const Probe& p) { return p.label.empty(); }},
      {R"({"offset": [1, 2, 3]})", [](const Probe& p) { return p.offset == Vector3(1, 2, 3); }},
      {R"({"offset": {"y": 5}})", [](const Probe& p) { return p.offset == Vector3(0, 5, 0); }},
      {R"({"tint": [0, 0.5, 1]})", [](const Probe& p) { return p.tint == Color(0, 0.5f, 1, 1); }},
      {R"({"tint": [0, 0, 0, 0.25]})", [](const Probe& p) { return p.tint == Color(0, 0, 0, 0.25f); }},
      {R"({"tint": {"g": 0}})", [](const Probe& p) { return p.tint == Color(1, 0, 1, 1); }},
      {R"({"tint": "#ff0000"})", [](const Probe& p) { return p.tint == Color(1, 0, 0, 1); }},
      {R"({"tint": "#00FF0080"})", [](const Probe& p) { return p.tint == Color(0, 1, 0, 128 / 255.0f); }},
      {R"({"mode": "Bonus"})", [](const Probe& p) { return p.mode == Mode::Bonus; }},
      {R"({"mode": 1})", [](const Probe& p) { return p.mode == Mode::Spin; }},
      {R"({"numbers": [3, 1, 2]})", [](const Probe& p) { return p.numbers == std::vector<int>{3, 1, 2}; }},
      {R"({"numbers": []})", [](const Probe& p) { return p.numbers.empty(); }},
      {R"({"target": null, "buddy": null})", [](const Probe& p) { return !p.target && !p.buddy; }},
      {R"({"sheet": {"resource": "ui/sheet"}})",
       [](const Probe& p) { return p.sheet && p.sheet->origin == "resource:ui/sheet"; }},
      {R"({"sheet": {"asset": "lobby"}})", [](const Probe& p) { return p.sheet && p.sheet->origin == "asset:lobby"; }},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.fields);
    auto tree = ObjectTree::Parse(ProbeTemplate(f.fields), "forms.prefab");
    GameObject* go = Instantiate(*tree);
    ASSERT_NE(ProbeOf(go), nullptr);
    EXPECT_TRUE(f.check(*ProbeOf(go)));
  }
}

constexpr const char* kWindow = R"({
  "format": "quen.tree", "version": 1,
  "root": {
    "name": "Window",
    "components": [
      {"type": "Engine.RectTransform", "fields": {"sizeDelta": [400, 300], "pivot": {"x": 0}}},
      {"type": "SceneTests.Probe", "fields": {
        "label": "root", "count": 3, "ratio": 1.5, "flag": true, "offset": [1, 2, 3], "tint": "#336699",
        "mode": "Spin", "numbers": [4, 5, 6],
        "target": {"ref": "Panel/Title"},
        "buddy": {"ref": "Panel/Title", "component": "Probe"},
        "anchor": {"ref": "Panel"},
        "items": [{"ref": "."}, {"ref": "Panel"}, null],
        "sheet": {"resource": "ui/window"}}}
    ],
    "children": [
      {"name": "Panel", "components": [
         {"type": "RectTransform", "fields": {"anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [-20, -20],
                                              "localPosition": [0, 10, 0], "localScale": [2, 2, 1],
                                              "localRotation": [0, 0, 90]}}],
       "children": [
         {"name": "Title", "components": [
            {"type": "Probe", "fields": {"label": "title", "target": {"ref": ""},
                                          "buddy": {"ref": "", "component": "SceneTests.Probe"}}}]}]}
    ]
  }
})";

TEST_F(SceneTest, InstancesRemapReferencesIntoEachCopy) {
  auto tree = ObjectTree::Parse(kWindow, "window.prefab");
  EXPECT_FALSE(tree->is_scene());
  EXPECT_EQ(tree->object_count(), 3u);
  EXPECT_TRUE(World::Get().roots().empty()) << "a parsed tree is not in the world";

  GameObject* first = Instantiate(*tree);
  GameObject* second = Instantiate(*tree);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(World::Get().roots().size(), 2u);

  for (GameObject* copy : {first, second}) {
    SCOPED_TRACE(copy == first ? "first" : "second");
    GameObject* panel = Child(copy, "Panel");
    GameObject* title = Child(copy, "Panel/Title");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(title, nullptr);
    Probe* p = ProbeOf(copy);
    Probe* t = ProbeOf(title);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(t, nullptr);

    EXPECT_EQ(p->count, 3);
    EXPECT_FLOAT_EQ(p->ratio, 1.5f);
    EXPECT_TRUE(p->flag);
    EXPECT_EQ(p->offset, Vector3(1, 2, 3));
    EXPECT_EQ(p->tint, Color(0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1));
    EXPECT_EQ(p->mode, Mode::Spin);
    EXPECT_EQ(p->numbers, (std::vector<int>{4, 5, 6}));

    EXPECT_EQ(p->target, title);
    EXPECT_EQ(p->buddy, t);
    EXPECT_EQ(p->anchor, panel->transform());
    EXPECT_EQ(p->items, (std::vector<GameObject*>{copy, panel, nullptr}));
    EXPECT_EQ(t->target, copy);
    EXPECT_EQ(t->buddy, p);

    auto* rt = dynamic_cast<RectTransform*>(copy->transform());
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->sizeDelta, Vector2(400, 300));
    EXPECT_EQ(rt->pivot, Vector2(0, 0.5f));
    auto* prt = dynamic_cast<RectTransform*>(panel->transform());
    ASSERT_NE(prt, nullptr);
    EXPECT_EQ(prt->parent(), rt);
    EXPECT_EQ(prt->localPosition, Vector3(0, 10, 0));
    EXPECT_EQ(prt->localScale, Vector3(2, 2, 1));
    EXPECT_NEAR(prt->localEulerAngles().z, 90, 1e-3);
    EXPECT_FLOAT_EQ(prt->rect().width, 380);
    EXPECT_EQ(dynamic_cast<RectTransform*>(title->transform()), nullptr) << "no entry keeps the plain transform";
  }
  EXPECT_NE(Child(first, "Panel"), Child(second, "Panel"));
  EXPECT_EQ(ProbeOf(first)->sheet, ProbeOf(second)->sheet) << "assets are shared, not copied";
  EXPECT_EQ(ProbeOf(first)->sheet->origin, "resource:ui/window");

  // The copies are independent of each other and of the tree.
  ProbeOf(first)->numbers.push_back(7);
  Object::DestroyImmediate(first);
  EXPECT_EQ(ProbeOf(second)->numbers.size(), 3u);
  GameObject* third = Instantiate(*tree, second);
  EXPECT_EQ(third->transform()->parent(), second->transform());
  EXPECT_EQ(ProbeOf(third)->numbers.size(), 3u);
  EXPECT_EQ(ProbeOf(third)->target, Child(third, "Panel/Title"));
}

TEST_F(SceneTest, ComponentReferenceByBaseNameFindsOnlyTheFieldsType) {
  const std::string with_probe = Template(R"({"name": "Root", "components": [
      {"type": "Probe", "fields": {"label": "root", "buddy": {"ref": "A", "component": "Engine.Behaviour"}}}],
    "children": [{"name": "A", "components": [{"type": "Killer"}, {"type": "Probe", "fields": {"label": "a"}}]}]})");
  GameObject* go = Instantiate(*ObjectTree::Parse(with_probe, "base.prefab"));
  ASSERT_NE(ProbeOf(go)->buddy, nullptr);
  EXPECT_EQ(ProbeOf(go)->buddy->label, "a") << "the Killer before it is not a Probe";

  const std::string without_probe = Template(R"({"name": "Root", "components": [
      {"type": "Probe", "fields": {"buddy": {"ref": "A", "component": "Behaviour"}}}],
    "children": [{"name": "A", "components": [{"type": "Killer"}]}]})");
  try {
    ObjectTree::Parse(without_probe, "base.prefab");
    ADD_FAILURE();
  } catch (const SceneError& e) {
    EXPECT_EQ(e.where(), "/root/components/0/fields/buddy");
    EXPECT_NE(std::string(e.what()).find("has no SceneTests.Probe component"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------- life cycle

TEST_F(SceneTest, AwakeMayDestroyAnotherRootOfTheScene) {
  auto scene = ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "objects": [
      {"name": "K", "components": [{"type": "Killer", "fields": {"victim": {"ref": "V"}}}]},
      {"name": "V", "components": [{"type": "Probe", "fields": {"label": "v"}}]}]})",
                                 "kill.scene.json");
  LoadScene(*scene);
  EXPECT_EQ(g_calls, std::vector<std::string>{"killer.Awake"});
  ASSERT_EQ(World::Get().roots().size(), 1u);
  EXPECT_EQ(World::Get().roots()[0]->name(), "K");
  World::Get().RunFrame();
}

constexpr const char* kLifeCycle = R"({
  "format": "quen.tree", "version": 1,
  "root": {"name": "R", "components": [{"type": "Probe", "fields": {"label": "r", "target": {"ref": "C"}}}],
    "children": [
      {"name": "C", "components": [{"type": "Probe", "fields": {"label": "c", "target": {"ref": "."}}}]},
      {"name": "Off", "active": false,
       "components": [{"type": "Probe", "fields": {"label": "off"}}],
       "children": [{"name": "Under", "components": [{"type": "Probe", "fields": {"label": "under"}}]}]},
      {"name": "D", "components": [{"type": "Probe", "enabled": false, "fields": {"label": "d"}}]}
    ]}
})";

TEST_F(SceneTest, AwakeRunsOnceTheWholeCopyExists) {
  auto tree = ObjectTree::Parse(kLifeCycle, "life.prefab");
  EXPECT_TRUE(g_calls.empty()) << "parsing wakes nothing";
  GameObject* go = Instantiate(*tree);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r.Awake(C)", "r.OnEnable", "c.Awake(R)", "c.OnEnable", "d.Awake(-)"}));
  g_calls.clear();
  World::Get().RunFrame();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"r.Start", "c.Start"}));

  g_calls.clear();
  GameObject* off = Child(go, "Off");
  EXPECT_FALSE(ProbeOf(off)->awoken());
  off->SetActive(true);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"off.Awake(-)", "off.OnEnable", "under.Awake(-)", "under.OnEnable"}));
  EXPECT_FALSE(ProbeOf(Child(go, "D"))->enabled());
}

TEST_F(SceneTest, InstanceUnderAnInactiveParentWaits) {
  auto tree = ObjectTree::Parse(kLifeCycle, "life.prefab");
  GameObject* holder = GameObject::Create("Holder");
  holder->SetActive(false);
  GameObject* go = Instantiate(*tree, holder);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_FALSE(go->IsAwaiting());
  holder->SetActive(true);
  EXPECT_EQ(g_calls.front(), "r.Awake(C)");
  EXPECT_EQ(g_calls.size(), 5u);
}

// ---------------------------------------------------------------- live copies

TEST_F(SceneTest, CopyOfALiveTreeKeepsOutsideReferences) {
  GameObject* outside = GameObject::Create("Outside");
  GameObject* a = GameObject::Create("A");
  a->AddComponent<RectTransform>()->sizeDelta = {50, 60};
  a->transform()->localPosition = {1, 2, 3};
  GameObject* kid = GameObject::Create("Kid", a);
  GameObject* sleeper = GameObject::Create("Sleeper", a);
  sleeper->SetActive(false);
  auto* pa = a->AddComponent<Probe>();
  auto* pk = kid->AddComponent<Probe>();
  pa->label = "a";
  pa->target = outside;
  pa->buddy = pk;
  pa->anchor = kid->transform();
  pa->items = {outside, kid, a};
  pa->numbers = {9};
  pk->label = "k";
  pk->target = a;
  pk->set_enabled(false);
  g_calls.clear();

  GameObject* copy = Instantiate(a);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, a);
  GameObject* ckid = Child(copy, "Kid");
  ASSERT_NE(ckid, nullptr);
  ASSERT_NE(ckid, kid);
  Probe* ca = ProbeOf(copy);
  Probe* ck = ProbeOf(ckid);
  EXPECT_EQ(ca->target, outside) << "a reference out of the tree stays";
  EXPECT_EQ(ca->buddy, ck);
  EXPECT_EQ(ca->anchor, ckid->transform());
  EXPECT_EQ(ca->items, (std::vector<GameObject*>{outside, ckid, copy}));
  EXPECT_EQ(ca->numbers, std::vector<int>{9});
  EXPECT_EQ(ck->target, copy);
  EXPECT_FALSE(ck->enabled());
  EXPECT_FALSE(Child(copy, "Sleeper")->activeSelf());
  EXPECT_EQ(copy->transform()->localPosition, Vector3(1, 2, 3));
  auto* rt = dynamic_cast<RectTransform*>(copy->transform());
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->sizeDelta, Vector2(50, 60));
  EXPECT_EQ(copy->transform()->parent(), nullptr);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"a.Awake(Outside)", "a.OnEnable", "k.Awake(A)"}));

  // The original is untouched.
  EXPECT_EQ(pa->buddy, pk);
  EXPECT_EQ(pk->target, a);
}

TEST_F(SceneTest, CopyPlacedInsideItsOriginal) {
  GameObject* a = GameObject::Create("A");
  GameObject* kid = GameObject::Create("Kid", a);
  GameObject::Create("Leaf", kid);
  GameObject* copy = Instantiate(a, kid);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->transform()->parent(), kid->transform());
  EXPECT_EQ(kid->transform()->childCount(), 2) << "Leaf and the copy, and nothing copied twice";
  EXPECT_NE(Child(copy, "Kid/Leaf"), nullptr);
  EXPECT_EQ(Child(copy, "Kid")->transform()->childCount(), 1);

  auto hold_kid = kid->shared();
  Object::DestroyImmediate(kid);
  EXPECT_EQ(Instantiate(kid), nullptr);
  EXPECT_EQ(Instantiate(nullptr), nullptr);
  EXPECT_EQ(Instantiate(a, kid), nullptr) << "a destroyed parent is refused";
}

// ---------------------------------------------------------------- scenes and resources

constexpr const char* kScene = R"({
  "format": "quen.tree", "version": 1,
  "objects": [
    {"name": "Main", "dontDestroyOnLoad": true,
     "components": [{"type": "Probe", "fields": {"label": "main", "target": {"ref": "Canvas/Panel"}}}]},
    {"name": "Canvas", "children": [{"name": "Panel", "components": [
       {"type": "Probe", "fields": {"label": "panel", "target": {"ref": "Main"},
                                    "buddy": {"ref": "Main"}}}]}]}
  ]
})";

TEST_F(SceneTest, ScenesReferenceAcrossRootsAndSurviveAsMarked) {
  auto scene = ObjectTree::Parse(kScene, "first.scene.json");
  EXPECT_TRUE(scene->is_scene());
  GameObject* stale = GameObject::Create("Stale");
  auto hold_stale = stale->shared();  // destroyed objects are detectable while held
  LoadScene(*scene);
  EXPECT_TRUE(stale->IsDestroyed());
  ASSERT_EQ(World::Get().roots().size(), 2u);
  GameObject* main = World::Get().roots()[0].get();
  GameObject* panel = GameObject::Find("Canvas/Panel");
  ASSERT_NE(panel, nullptr);
  auto hold_panel = panel->shared();
  EXPECT_EQ(ProbeOf(main)->target, panel);
  EXPECT_EQ(ProbeOf(panel)->target, main);
  EXPECT_EQ(ProbeOf(panel)->buddy, ProbeOf(main));
  EXPECT_TRUE(main->dontDestroyOnLoad());
  EXPECT_EQ(g_calls.front(), "main.Awake(Panel)") << "cross-root references are set before Awake";

  auto next = ObjectTree::Parse(R"({"format": "quen.tree", "version": 1, "objects": [{"name": "Lobby"}]})",
                                "second.scene.json");
  LoadScene(*next);
  EXPECT_FALSE(main->IsDestroyed());
  EXPECT_TRUE(panel->IsDestroyed());
  ASSERT_EQ(World::Get().roots().size(), 2u);
  EXPECT_EQ(World::Get().roots()[1]->name(), "Lobby");
}

TEST_F(SceneTest, TemplatesLoadAsBuiltinResources) {
  BuiltinResources::SetRoot(std::string(QUEN_SOURCE_DIR) + "/tests/scene/data");

  auto tree = BuiltinResources::Load<ObjectTree>("ui/Badge");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(BuiltinResources::Load<ObjectTree>("ui/Badge"), tree) << "made once, then shared";
  GameObject* go = Instantiate(*tree);
  ASSERT_NE(go, nullptr);
  EXPECT_EQ(go->name(), "Badge");
  EXPECT_EQ(ProbeOf(Child(go, "Icon"))->target, go);
  EXPECT_EQ(BuiltinResources::Load<ObjectTree>("ui/Broken"), nullptr) << "a malformed template is logged, not thrown";
}

}  // namespace
