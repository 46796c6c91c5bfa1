#include "platform/core/object.h"

#include <algorithm>
#include <atomic>

#include "platform/core/failures.h"
#include "platform/core/world.h"
#include "platform/base/log.h"

namespace quen::engine {
namespace {

std::atomic<int64_t> g_next_instance_id{1};

// Engine-invoked callbacks: a failure is reported and loses only that call.
template <class F>
void Guarded(const char* moment, const Component* c, F&& f) {
  UncaughtErrors::Guard([&] { return MomentName(moment, *c); }, f);
}

}  // namespace

std::string MomentName(const char* moment, const Component& c) {
  return fmt::format("{} of {} on '{}'", moment, c.GetType().FullName(), c.gameObject() ? c.gameObject()->name() : "?");
}

// ---------------------------------------------------------------- Object

Object::Object() : instance_id_(g_next_instance_id++) {}

void Object::Destroy(Object* object) {
  if (object && !object->IsDestroyed()) World::Get().QueueDestroy(object);
}

void Object::DestroyImmediate(Object* object) {
  if (object && !object->IsDestroyed()) World::Get().DestroyNow(object);
}

// ---------------------------------------------------------------- Component

Transform* Component::transform() const { return game_object_ ? game_object_->transform() : nullptr; }

const std::string& Component::name() const {
  static const std::string empty;
  return game_object_ ? game_object_->name() : empty;
}

Component* Component::GetComponent(std::string_view type_name) const {
  return game_object_ ? game_object_->GetComponent(type_name) : nullptr;
}

// ---------------------------------------------------------------- Behaviour

void Behaviour::set_enabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  GameObject* go = gameObject();
  if (!go || IsDestroyed() || !awoken() || !go->activeInHierarchy()) return;
  if (enabled)
    go->ActivateComponent(this);
  else
    go->DeactivateComponent(this);
}

bool Behaviour::isActiveAndEnabled() const {
  return enabled_ && gameObject() && gameObject()->activeInHierarchy();
}

TaskRef Behaviour::StartTask(Task task) {
  if (IsDestroyed()) return nullptr;
  return World::Get().tasks().Start(std::move(task), this);
}

void Behaviour::StopAllTasks() { World::Get().tasks().StopAll(this); }

// ---------------------------------------------------------------- Transform

Transform* Transform::GetChild(int index) const {
  if (index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
  return children_[index];
}

int Transform::GetSiblingIndex() const {
  if (!parent_) {
    const auto& roots = World::Get().roots();
    for (size_t i = 0; i < roots.size(); ++i)
      if (roots[i].get() == gameObject()) return static_cast<int>(i);
    return 0;
  }
  auto& sib = parent_->children_;
  return static_cast<int>(std::find(sib.begin(), sib.end(), this) - sib.begin());
}

void Transform::SetSiblingIndex(int index) {
  if (!parent_) return;
  auto& sib = parent_->children_;
  auto it = std::find(sib.begin(), sib.end(), this);
  if (it == sib.end()) return;
  sib.erase(it);
  index = std::clamp(index, 0, static_cast<int>(sib.size()));
  sib.insert(sib.begin() + index, this);
}

void Transform::SetAsLastSibling() { SetSiblingIndex(1 << 30); }
void Transform::SetAsFirstSibling() { SetSiblingIndex(0); }

Transform* Transform::Find(std::string_view path) const {
  const Transform* at = this;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (step.empty()) continue;
    const Transform* next = nullptr;
    for (Transform* c : at->children_)
      if (c->gameObject()->name() == step) {
        next = c;
        break;
      }
    if (!next) return nullptr;
    at = next;
  }
  return const_cast<Transform*>(at);
}

Transform* Transform::root() const {
  const Transform* t = this;
  while (t->parent_) t = t->parent_;
  return const_cast<Transform*>(t);
}

bool Transform::IsChildOf(const Transform* other) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == other) return true;
  return false;
}

Vector3 Transform::TransformPoint(Vector3 local) const {
  Vector3 p = localRotation * Vector3::Scale(local, localScale) + localPosition;
  return parent_ ? parent_->TransformPoint(p) : p;
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
  Vector3 p = parent_ ? parent_->InverseTransformPoint(world) : world;
  p = localRotation.Inverse() * (p - localPosition);
  auto inv = [](float s) { return s == 0 ? 0.0f : 1.0f / s; };
  return Vector3::Scale(p, {inv(localScale.x), inv(localScale.y), inv(localScale.z)});
}

Vector3 Transform::position() const { return parent_ ? parent_->TransformPoint(localPosition) : localPosition; }

void Transform::set_position(Vector3 world) {
  localPosition = parent_ ? parent_->InverseTransformPoint(world) : world;
}

Quaternion Transform::rotation() const { return parent_ ? parent_->rotation() * localRotation : localRotation; }

void Transform::set_rotation(Quaternion world) { localRotation = parent_ ? parent_->rotation().Inverse() * world : world; }

Vector3 Transform::lossyScale() const {
  return parent_ ? Vector3::Scale(parent_->lossyScale(), localScale) : localScale;
}

void Transform::SetParent(Transform* parent, bool world_position_stays) {
  GameObject* go = gameObject();
  if (!go || parent == parent_) return;
  if (parent && parent->IsChildOf(this)) {
    log::Errorf("SetParent: '{}' cannot become a child of its own descendant", go->name());
    return;
  }
  Vector3 world = position();
  bool was_active = go->activeInHierarchy();

  std::shared_ptr<GameObject> self;
  if (parent_) {
    GameObject* old = parent_->gameObject();
    auto it = std::find_if(old->owned_children_.begin(), old->owned_children_.end(),
                           [&](const auto& p) { return p.get() == go; });
    if (it != old->owned_children_.end()) {
      self = *it;
      old->owned_children_.erase(it);
    }
    std::erase(parent_->children_, this);
  } else {
    self = World::Get().TakeRoot(go);
  }
  if (!self) self = go->shared();

  parent_ = parent;
  if (parent) {
    parent->children_.push_back(this);
    parent->gameObject()->owned_children_.push_back(std::move(self));
  } else {
    World::Get().AddRoot(std::move(self));
  }
  if (world_position_stays) set_position(world);

  bool now_active = go->activeInHierarchy();
  if (was_active != now_active && !go->awaiting_awake_) go->OnHierarchyActiveChanged(now_active);
}

// ---------------------------------------------------------------- RectTransform

Vector2 RectTransform::ParentSize() const {
  if (auto* p = dynamic_cast<RectTransform*>(parent())) {
    Rect r = p->rect();
    return {r.width, r.height};
  }
  return {0, 0};
}

Vector2 RectTransform::AnchorReference() const {
  auto* p = dynamic_cast<RectTransform*>(parent());
  if (!p) return {};
  Rect pr = p->rect();
  auto axis = [](float min, float size, float a0, float a1, float pivot) { return min + size * (a0 + (a1 - a0) * pivot); };
  return {axis(pr.x, pr.width, anchorMin.x, anchorMax.x, pivot.x), axis(pr.y, pr.height, anchorMin.y, anchorMax.y, pivot.y)};
}

void RectTransform::SetLocalPosition(Vector3 position) {
  localPosition = position;
  anchoredPosition = Vector2{position.x, position.y} - AnchorReference();
  layoutMemo = {anchoredPosition, {position.x, position.y}, true};
}

void RectTransform::SetAnchoredPosition(Vector2 position) {
  anchoredPosition = position;
  Vector2 local = AnchorReference() + position;
  localPosition.x = local.x;
  localPosition.y = local.y;
  layoutMemo = {anchoredPosition, local, true};
}

void RectTransform::RememberPlacement() {
  Vector2 local{localPosition.x, localPosition.y};
  if (anchoredPosition == Vector2{} && local != Vector2{}) return;
  layoutMemo = {anchoredPosition, local, true};
}

Vector2 RectTransform::offsetMin() const {
  return {anchoredPosition.x - sizeDelta.x * pivot.x, anchoredPosition.y - sizeDelta.y * pivot.y};
}

Vector2 RectTransform::offsetMax() const {
  return {anchoredPosition.x + sizeDelta.x * (1 - pivot.x), anchoredPosition.y + sizeDelta.y * (1 - pivot.y)};
}

void RectTransform::SetOffsetMin(Vector2 offset) {
  Vector2 move = offset - offsetMin();
  sizeDelta = sizeDelta - move;
  SetAnchoredPosition(anchoredPosition + Vector2{move.x * (1 - pivot.x), move.y * (1 - pivot.y)});
}

void RectTransform::SetOffsetMax(Vector2 offset) {
  Vector2 move = offset - offsetMax();
  sizeDelta = sizeDelta + move;
  SetAnchoredPosition(anchoredPosition + Vector2{move.x * pivot.x, move.y * pivot.y});
}

Rect RectTransform::rect() const {
  Vector2 ps = ParentSize();
  float w = ps.x * (anchorMax.x - anchorMin.x) + sizeDelta.x;
  float h = ps.y * (anchorMax.y - anchorMin.y) + sizeDelta.y;
  return {-pivot.x * w, -pivot.y * h, w, h};
}

// ---------------------------------------------------------------- GameObject

GameObject::GameObject() { name_ = "GameObject"; }
GameObject::~GameObject() = default;

GameObject* GameObject::Create(std::string name, GameObject* parent) {
  auto go = std::make_shared<GameObject>();
  go->name_ = std::move(name);
  auto t = std::make_shared<Transform>();
  t->game_object_ = go.get();
  t->awoken_ = true;
  go->transform_ = t.get();
  go->components_.push_back(std::move(t));
  GameObject* raw = go.get();
  World::Get().AddRoot(go);
  if (parent) raw->transform_->SetParent(parent->transform());
  return raw;
}

bool GameObject::activeInHierarchy() const {
  for (const Transform* t = transform_; t; t = t->parent())
    if (!t->gameObject()->active_self_) return false;
  return !destroyed_;
}

void GameObject::SetActive(bool active) {
  if (active_self_ == active || destroyed_) return;
  bool was = activeInHierarchy();
  active_self_ = active;
  bool now = activeInHierarchy();
  if (was != now && !awaiting_awake_) OnHierarchyActiveChanged(now);
}

void GameObject::OnHierarchyActiveChanged(bool now_active) {
  // Keep this object alive through callbacks that might destroy it.
  auto keep = shared();
  auto comps = components_;
  for (auto& c : comps) {
    if (c->IsDestroyed() || c->gameObject() != this) continue;
    if (now_active)
      ActivateComponent(c.get());
    else
      DeactivateComponent(c.get());
  }
  auto kids = transform_->children_;
  for (Transform* t : kids) {
    GameObject* child = t->gameObject();
    if (child->active_self_ && !child->destroyed_ && child->transform_->parent() == transform_)
      child->OnHierarchyActiveChanged(now_active);
  }
}

void GameObject::ActivateComponent(Component* c) {
  if (!c->awoken_) {
    c->awoken_ = true;
    Guarded("Awake", c, [&] { c->Awake(); });
  }
  auto* b = dynamic_cast<Behaviour*>(c);
  if (!b || !b->enabled_ || b->live_ || b->IsDestroyed() || !activeInHierarchy()) return;
  b->live_ = true;
  World::Get().RegisterLive(b);
  Guarded("OnEnable", c, [&] { b->OnEnable(); });
}

void GameObject::DeactivateComponent(Component* c) {
  auto* b = dynamic_cast<Behaviour*>(c);
  if (!b) return;
  if (!activeInHierarchy()) b->StopAllTasks();
  if (!b->live_) return;
  b->live_ = false;
  World::Get().UnregisterLive(b);
  Guarded("OnDisable", c, [&] { b->OnDisable(); });
}

void GameObject::FinishBuild() {
  auto keep = shared();
  std::function<void(GameObject*)> clear = [&](GameObject* go) {
    go->awaiting_awake_ = false;
    for (Transform* t : go->transform_->children()) clear(t->gameObject());
  };
  clear(this);
  if (activeInHierarchy()) OnHierarchyActiveChanged(true);
}

void GameObject::SetDontDestroyOnLoad(bool keep) {
  GameObject* root = transform_->root()->gameObject();
  root->dont_destroy_on_load_ = keep;
}

bool GameObject::dontDestroyOnLoad() const { return transform_->root()->gameObject()->dont_destroy_on_load_; }

Component* GameObject::AddComponent(const TypeInfo& type) {
  if (!type.create_component) {
    log::Errorf("AddComponent: '{}' is not a component type that can be made", type.FullName());
    return nullptr;
  }
  return AddComponentInstance(type.create_component());
}

Component* GameObject::AddComponentInstance(std::shared_ptr<Component> component) {
  if (!component || destroyed_) return nullptr;
  Component* raw = component.get();
  if (auto rt = std::dynamic_pointer_cast<Transform>(component)) {
    if (dynamic_cast<RectTransform*>(transform_) && std::dynamic_pointer_cast<RectTransform>(rt)) return transform_;
    if (std::dynamic_pointer_cast<RectTransform>(rt)) {
      ReplaceTransform(rt);
      return transform_;
    }
    return transform_;  // one transform per object
  }
  component->game_object_ = this;
  components_.push_back(std::move(component));
  if (!awaiting_awake_ && activeInHierarchy()) ActivateComponent(raw);
  return raw;
}

void GameObject::ReplaceTransform(std::shared_ptr<Transform> replacement) {
  Transform* old = transform_;
  replacement->game_object_ = this;
  replacement->awoken_ = true;
  replacement->localPosition = old->localPosition;
  replacement->localRotation = old->localRotation;
  replacement->localScale = old->localScale;
  replacement->parent_ = old->parent_;
  replacement->children_ = old->children_;
  for (Transform* c : replacement->children_) c->parent_ = replacement.get();
  if (old->parent_) std::replace(old->parent_->children_.begin(), old->parent_->children_.end(), old, replacement.get());
  old->children_.clear();
  old->parent_ = nullptr;
  transform_ = replacement.get();
  components_[0] = std::move(replacement);
}

Component* GameObject::GetComponent(const TypeInfo& type) const {
  for (const auto& c : components_)
    if (!c->IsDestroyed() && c->GetType().IsA(type)) return c.get();
  return nullptr;
}

Component* GameObject::GetComponent(std::string_view type_name) const {
  // The exact type first, then a type deriving from a class of that name.
  for (const auto& c : components_)
    if (!c->IsDestroyed() && (c->GetType().Name() == type_name || c->GetType().FullName() == type_name))
      return c.get();
  for (const auto& c : components_) {
    if (c->IsDestroyed()) continue;
    for (const TypeInfo* t = c->GetType().Base(); t; t = t->Base())
      if (t->Name() == type_name || t->FullName() == type_name) return c.get();
  }
  return nullptr;
}

std::vector<Component*> GameObject::GetComponentsInChildren(const TypeInfo& type, bool include_inactive) const {
  std::vector<Component*> out;
  std::function<void(const GameObject*)> walk = [&](const GameObject* go) {
    if (!include_inactive && !go->activeInHierarchy()) return;
    for (const auto& c : go->components_)
      if (!c->IsDestroyed() && c->GetType().IsA(type)) out.push_back(c.get());
    for (Transform* t : go->transform_->children()) walk(t->gameObject());
  };
  walk(this);
  return out;
}

GameObject* GameObject::Find(std::string_view name) {
  auto slash = name.find('/');
  if (slash != std::string_view::npos) {
    std::string_view root_name = name.substr(0, slash);
    for (const auto& r : World::Get().roots())
      if (r->name() == root_name && r->activeInHierarchy())
        if (Transform* t = r->transform()->Find(name.substr(slash + 1)); t && t->gameObject()->activeInHierarchy())
          return t->gameObject();
    return nullptr;
  }
  std::function<GameObject*(GameObject*)> walk = [&](GameObject* go) -> GameObject* {
    if (!go->activeSelf()) return nullptr;
    if (go->name() == name) return go;
    for (Transform* t : go->transform()->children())
      if (GameObject* hit = walk(t->gameObject())) return hit;
    return nullptr;
  };
  for (const auto& r : World::Get().roots())
    if (GameObject* hit = walk(r.get())) return hit;
  return nullptr;
}

void GameObject::RemoveComponent(Component* c, bool immediate) {
  std::erase_if(components_, [&](const auto& p) { return p.get() == c; });
}

}  // namespace quen::engine
