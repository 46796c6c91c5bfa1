#include "platform/core/scene_loader.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <rapidjson/error/en.h>

#include "platform/core/resources.h"
#include "platform/core/world.h"
#include "platform/base/log.h"

namespace quen::engine {
namespace {

using rapidjson::Value;

std::string_view KeyOf(const Value& name) { return {name.GetString(), name.GetStringLength()}; }

// Where a JSON syntax error is, for a person with an editor: line and column, and the byte offset.
std::string TextLocation(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (offset " +
         std::to_string(offset) + ")";
}

// Reads the <object> and <component> entries of one tree into pattern objects, keeping the JSON
// pointer of what it reads in ctx.where.
class TreeReader {
 public:
  explicit TreeReader(LoadContext& ctx) : ctx_(ctx) {}

  size_t objects_read() const { return objects_read_; }

  std::shared_ptr<GameObject> ReadObject(const Value& v, const std::string& where, GameObject* parent, int depth) {
    ctx_.where = where;
    if (depth > kMaxTreeDepth) ctx_.Fail("objects nest deeper than " + std::to_string(kMaxTreeDepth) + " levels");
    if (!v.IsObject()) ctx_.Fail("expected an object {\"name\": .., \"components\": [..], \"children\": [..]}");
    CheckKeys(v, {"name", "active", "dontDestroyOnLoad", "components", "children"}, "an object");

    std::string name = "GameObject";
    if (auto it = v.FindMember("name"); it != v.MemberEnd()) {
      At(where + "/name");
      if (!it->value.IsString()) ctx_.Fail("expected the object's name as a string");
      name.assign(it->value.GetString(), it->value.GetStringLength());
    }
    // Made in the world, then taken out of it: the pattern belongs to the tree alone.
    GameObject* go = GameObject::Create(std::move(name));
    std::shared_ptr<GameObject> owned = World::Get().TakeRoot(go);
    go->BeginBuild();
    if (parent) go->transform()->SetParent(parent->transform());
    ++objects_read_;

    if (auto it = v.FindMember("active"); it != v.MemberEnd()) go->SetActive(ReadBool(it->value, where + "/active"));
    if (auto it = v.FindMember("dontDestroyOnLoad"); it != v.MemberEnd()) {
      bool keep = ReadBool(it->value, where + "/dontDestroyOnLoad");
      if (parent) ctx_.Fail("only a root object can survive a scene change");
      go->SetDontDestroyOnLoad(keep);
    }
    if (auto it = v.FindMember("components"); it != v.MemberEnd()) {
      const Value& list = ArrayAt(it->value, where + "/components", "components");
      bool has_transform = false;
      for (rapidjson::SizeType i = 0; i < list.Size(); ++i)
        ReadComponent(list[i], where + "/components/" + std::to_string(i), *go, has_transform);
    }
    if (auto it = v.FindMember("children"); it != v.MemberEnd()) {
      const Value& list = ArrayAt(it->value, where + "/children", "child objects");
      for (rapidjson::SizeType i = 0; i < list.Size(); ++i)
        ReadObject(list[i], where + "/children/" + std::to_string(i), go, depth + 1);
    }
    return owned;
  }

 private:
  void At(const std::string& where) { ctx_.where = where; }

  bool ReadBool(const Value& v, const std::string& where) {
    At(where);
    if (!v.IsBool()) ctx_.Fail("expected true or false");
    return v.GetBool();
  }

  const Value& ArrayAt(const Value& v, const std::string& where, const char* what) {
    At(where);
    if (!v.IsArray()) ctx_.Fail(std::string("expected an array of ") + what);
    return v;
  }

  // Unknown and repeated keys are errors: a misspelt key would otherwise be silently ignored, and
  // a repeated field would be read twice.
  void CheckKeys(const Value& v, std::initializer_list<std::string_view> allowed, const char* what) {
    std::string base = ctx_.where;
    std::unordered_set<std::string_view> seen;
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
      std::string_view key = KeyOf(it->name);
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        std::string known;
        for (std::string_view k : allowed) known += (known.empty() ? "" : ", ") + Quoted(k);
        ctx_.Fail("unknown key " + Quoted(key) + " in " + what + " (expected " + known + ")");
      }
      if (!seen.insert(key).second) ctx_.Fail("the key " + Quoted(key) + " is given twice");
    }
    ctx_.where = base;
  }

  void ReadComponent(const Value& v, const std::string& where, GameObject& go, bool& has_transform) {
    At(where);
    if (!v.IsObject()) ctx_.Fail("expected a component {\"type\": .., \"fields\": {..}}");
    CheckKeys(v, {"type", "fields", "enabled"}, "a component");
    auto type_it = v.FindMember("type");
    if (type_it == v.MemberEnd()) ctx_.Fail("a component needs its \"type\"");
    At(where + "/type");
    if (!type_it->value.IsString()) ctx_.Fail("expected the component's type name as a string");
    std::string_view type_name = KeyOf(type_it->value);
    const TypeInfo* type = TypeRegistry::Global().FindAny(type_name);
    if (!type) ctx_.Fail("unknown type " + Quoted(type_name));
    if (!type->IsComponent()) ctx_.Fail(type->FullName() + " is not a component type");
    if (!type->create_component) ctx_.Fail(type->FullName() + " cannot be made (abstract or without a default constructor)");

    Component* target = nullptr;
    const bool is_transform = type->IsA(Transform::StaticType());
    if (is_transform) {
      if (has_transform) ctx_.Fail("an object has one transform, and it is already given");
      has_transform = true;
      // A RectTransform replaces the plain transform; a plain Transform entry sets the existing one.
      target = go.AddComponentInstance(type->create_component());
      if (!target || !target->GetType().IsA(*type)) ctx_.Fail(type->FullName() + " cannot be an object's transform");
    } else {
      target = go.AddComponentInstance(type->create_component());
      if (!target) ctx_.Fail(type->FullName() + " could not be added");
    }

    if (auto it = v.FindMember("enabled"); it != v.MemberEnd()) {
      bool enabled = ReadBool(it->value, where + "/enabled");
      auto* behaviour = dynamic_cast<Behaviour*>(target);
      if (!behaviour) ctx_.Fail(type->FullName() + " is not a behaviour, so it has no enabled flag");
      behaviour->set_enabled(enabled);
    }
    if (auto it = v.FindMember("fields"); it != v.MemberEnd()) {
      At(where + "/fields");
      if (!it->value.IsObject()) ctx_.Fail("expected an object of field values");
      CheckFieldsOnce(it->value);
      for (auto f = it->value.MemberBegin(); f != it->value.MemberEnd(); ++f) {
        std::string_view name = KeyOf(f->name);
        At(where + "/fields" + JsonPointerStep(name));
        const FieldInfo* field = type->FindField(name);
        if (!field) ctx_.Fail("unknown field " + Quoted(name) + " of " + type->FullName());
        field->read(*target, f->value, ctx_);
      }
    }
  }

  void CheckFieldsOnce(const Value& fields) {
    std::unordered_set<std::string_view> seen;
    for (auto it = fields.MemberBegin(); it != fields.MemberEnd(); ++it)
      if (!seen.insert(KeyOf(it->name)).second) ctx_.Fail("the field " + Quoted(KeyOf(it->name)) + " is given twice");
  }

  LoadContext& ctx_;
  size_t objects_read_ = 0;
};

// The object a reference path names: from the template's root, or from a scene root's name.
GameObject* FindByPath(const std::vector<std::shared_ptr<GameObject>>& roots, bool scene, std::string_view path,
                       const LoadContext& ctx) {
  std::vector<std::string_view> steps;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view step = path.substr(start, slash - start);
    if (step == "..") ctx.Fail("\"..\" cannot be used in a reference path; paths start at the tree's root");
    if (!step.empty() && step != ".") steps.push_back(step);
    start = slash + 1;
  }

  GameObject* at = nullptr;
  size_t first = 0;
  if (scene) {
    if (steps.empty()) ctx.Fail("a reference in a scene starts with the name of a root object");
    for (const auto& r : roots)
      if (r->name() == steps[0]) {
        at = r.get();
        break;
      }
    if (!at) ctx.Fail("no root object " + Quoted(steps[0]) + " for the reference " + Quoted(path));
    first = 1;
  } else {
    at = roots.front().get();
  }
  for (size_t i = first; i < steps.size(); ++i) {
    GameObject* next = nullptr;
    for (Transform* t : at->transform()->children())
      if (t->gameObject()->name() == steps[i]) {
        next = t->gameObject();
        break;
      }
    if (!next)
      ctx.Fail("the reference " + Quoted(path) + " leads nowhere: " + Quoted(at->name()) + " has no child " +
               Quoted(steps[i]));
    at = next;
  }
  return at;
}

void ResolveRefs(LoadContext& ctx, const std::vector<std::shared_ptr<GameObject>>& roots, bool scene) {
  for (auto& ref : ctx.refs) {
    ctx.where = ref.where;
    GameObject* go = FindByPath(roots, scene, ref.path, ctx);
    Reflected* target = go;
    if (!ref.component.empty()) {
      const TypeInfo* type = TypeRegistry::Global().FindByFullName(ref.component);
      Component* c = type ? go->GetComponent(*type) : nullptr;
      if (!c) ctx.Fail("the object " + Quoted(ref.path) + " has no " + ref.component + " component");
      target = c;
    }
    ref.assign(target);
  }
  ctx.refs.clear();
}

// ---------------------------------------------------------------- instancing

// A copy in the making: originals → copies, and the component pairs whose fields still need
// copying. Fields are copied only after every object of the copy exists, so that references
// between any two objects of the tree can be remapped.
struct CopyPlan {
  CloneContext ctx;
  std::vector<std::pair<const Component*, Component*>> components;
  // AllFields walks the base chain and builds a list; a tree has few distinct types.
  std::unordered_map<const TypeInfo*, std::vector<const FieldInfo*>> fields;
};

GameObject* CopyStructure(const GameObject& src, GameObject* parent_copy, CopyPlan& plan) {
  GameObject* go = GameObject::Create(src.name());
  go->BeginBuild();
  if (parent_copy) go->transform()->SetParent(parent_copy->transform());
  go->SetActive(src.activeSelf());
  plan.ctx.map[&src] = go;
  for (const auto& c : src.components()) {
    if (c->IsDestroyed()) continue;
    const TypeInfo& type = c->GetType();
    Component* copy = nullptr;
    if (c.get() == src.transform()) {
      if (&type != &Transform::StaticType() && type.create_component) go->AddComponentInstance(type.create_component());
      copy = go->transform();
    } else if (type.create_component) {
      copy = go->AddComponentInstance(type.create_component());
    }
    if (!copy || &copy->GetType() != &type) {
      log::Errorf("Instantiate: {} on '{}' cannot be made; the copy goes without it", type.FullName(), src.name());
      continue;
    }
    if (auto* b = dynamic_cast<const Behaviour*>(c.get())) static_cast<Behaviour*>(copy)->set_enabled(b->enabled());
    plan.ctx.map[c.get()] = copy;
    plan.components.emplace_back(c.get(), copy);
  }
  for (Transform* t : src.transform()->children())
    if (!t->gameObject()->IsDestroyed()) CopyStructure(*t->gameObject(), go, plan);
  return go;
}

void CopyFields(CopyPlan& plan) {
  for (auto [src, dst] : plan.components) {
    const TypeInfo* type = &src->GetType();
    auto it = plan.fields.find(type);
    if (it == plan.fields.end()) it = plan.fields.emplace(type, type->AllFields()).first;
    for (const FieldInfo* f : it->second) f->copy(*src, *dst, plan.ctx);
  }
}

// Copies several trees as one, so references between them are remapped too; the copies become
// children of parent (or roots) in order, then wake up.
std::vector<GameObject*> CopyTrees(const std::vector<const GameObject*>& originals, GameObject* parent) {
  CopyPlan plan;
  std::vector<GameObject*> copies;
  copies.reserve(originals.size());
  for (const GameObject* o : originals) copies.push_back(CopyStructure(*o, nullptr, plan));
  CopyFields(plan);
  for (size_t i = 0; i < copies.size(); ++i) {
    GameObject* copy = copies[i];
    const GameObject* original = originals[i];
    // The copies are made as roots and placed only now: a parent inside the original tree must
    // not see the copy while the original is still being walked.
    if (parent)
      copy->transform()->SetParent(parent->transform());
    else if (!original->transform()->parent() && original->dontDestroyOnLoad())
      copy->SetDontDestroyOnLoad(true);
  }
  // What the trees were authored with is what the layout starts from.
  std::function<void(Transform*)> remember = [&](Transform* t) {
    if (auto* rt = dynamic_cast<RectTransform*>(t)) rt->RememberPlacement();
    for (Transform* child : t->children()) remember(child);
  };
  for (GameObject* copy : copies) remember(copy->transform());
  // Held while they wake: an Awake may destroy any of them.
  std::vector<std::shared_ptr<GameObject>> held;
  for (GameObject* copy : copies) held.push_back(copy->shared());
  for (const auto& copy : held)
    if (!copy->IsDestroyed()) copy->FinishBuild();
  return copies;
}

bool UsableParent(GameObject* parent, const char* what) {
  if (parent && parent->IsDestroyed()) {
    log::Errorf("{}: the parent '{}' is destroyed", what, parent->name());
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- ObjectTree

ObjectTree::~ObjectTree() = default;

std::shared_ptr<ObjectTree> ObjectTree::Parse(std::string_view json, const std::string& file_name) {
  rapidjson::Document doc;
  // Iterative: a deeply nested document cannot exhaust the stack.
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(json.data(), json.size());
  if (doc.HasParseError())
    throw SceneError(file_name, TextLocation(json, doc.GetErrorOffset()), rapidjson::GetParseError_En(doc.GetParseError()));

  LoadContext ctx(file_name);
  if (!doc.IsObject()) ctx.Fail("expected a JSON object {\"format\": \"quen.tree\", \"version\": 1, ...}");
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
    std::string_view key = KeyOf(it->name);
    if (key != "format" && key != "version" && key != "objects" && key != "root")
      ctx.Fail("unknown key " + Quoted(key) + " (expected \"format\", \"version\", and \"root\" or \"objects\")");
  }
  auto format = doc.FindMember("format");
  if (format == doc.MemberEnd()) ctx.Fail("missing \"format\": \"quen.tree\"");
  ctx.where = "/format";
  if (!format->value.IsString() || KeyOf(format->value) != "quen.tree")
    ctx.Fail("not an object tree (expected \"quen.tree\")");
  ctx.where.clear();
  auto version = doc.FindMember("version");
  if (version == doc.MemberEnd()) ctx.Fail("missing \"version\": 1");
  ctx.where = "/version";
  if (!version->value.IsInt()) ctx.Fail("expected the format version as an integer");
  if (version->value.GetInt() != 1)
    ctx.Fail("unsupported version " + std::to_string(version->value.GetInt()) + " (this program reads version 1)");
  ctx.where.clear();

  auto root = doc.FindMember("root");
  auto objects = doc.FindMember("objects");
  if (root != doc.MemberEnd() && objects != doc.MemberEnd())
    ctx.Fail("a tree has \"root\" (a template) or \"objects\" (a scene), not both");
  if (root == doc.MemberEnd() && objects == doc.MemberEnd())
    ctx.Fail("missing \"root\" (a template) or \"objects\" (a scene)");

  auto tree = std::make_shared<ObjectTree>(Key{});
  tree->file_ = file_name;
  tree->is_scene_ = objects != doc.MemberEnd();
  TreeReader reader(ctx);
  if (tree->is_scene_) {
    ctx.where = "/objects";
    if (!objects->value.IsArray()) ctx.Fail("expected an array of root objects");
    for (rapidjson::SizeType i = 0; i < objects->value.Size(); ++i)
      tree->roots_.push_back(reader.ReadObject(objects->value[i], "/objects/" + std::to_string(i), nullptr, 1));
  } else {
    tree->roots_.push_back(reader.ReadObject(root->value, "/root", nullptr, 1));
  }
  ResolveRefs(ctx, tree->roots_, tree->is_scene_);
  tree->object_count_ = reader.objects_read();
  return tree;
}

std::shared_ptr<ObjectTree> ObjectTree::LoadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SceneError(path.string(), "", "cannot open the file");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw SceneError(path.string(), "", "cannot read the file");
  return Parse(text, path.string());
}

// ---------------------------------------------------------------- instancing

GameObject* Instantiate(const ObjectTree& tree, GameObject* parent) {
  if (!UsableParent(parent, "Instantiate")) return nullptr;
  std::vector<const GameObject*> originals;
  for (const auto& r : tree.roots()) originals.push_back(r.get());
  std::vector<GameObject*> copies = CopyTrees(originals, parent);
  return copies.empty() ? nullptr : copies.front();
}

GameObject* Instantiate(GameObject* original, GameObject* parent) {
  if (!original || original->IsDestroyed()) {
    log::Error("Instantiate: the original is null or destroyed");
    return nullptr;
  }
  if (!UsableParent(parent, "Instantiate")) return nullptr;
  return CopyTrees({original}, parent).front();
}

void LoadScene(const ObjectTree& scene) {
  World::Get().UnloadScene();
  Instantiate(scene, nullptr);
}

void RegisterTemplateLoader() {
  BuiltinResources::RegisterLoader<ObjectTree>(
      {".prefab"}, [](const std::filesystem::path& file) { return ObjectTree::LoadFile(file); });
}

}  // namespace quen::engine
