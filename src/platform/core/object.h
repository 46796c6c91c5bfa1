// The scene-object model: objects, components, behaviours, transforms; their life cycle.
//
// Ownership: the world owns root scene objects, a scene object owns its components and its
// children. Destroying an object marks it destroyed and drops that ownership; anything else that
// still holds it (a script proxy, a task) keeps the memory, and sees IsDestroyed().
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/math_types.h"
#include "platform/core/quaternion.h"
#include "platform/core/task.h"
#include "platform/core/type_info.h"

namespace quen::engine {

class Transform;
class Behaviour;
class World;

// Anything with a name and an identity that can be destroyed.
class Object : public Reflected {
  QUEN_REFLECT(Object)
 public:
  Object();
  const std::string& name() const { return name_; }
  virtual void set_name(std::string name) { name_ = std::move(name); }
  int64_t GetInstanceID() const { return instance_id_; }

  // Destroy at the end of the frame / at once. For a scene object: the object, its components and
  // its children. For a component: just that component.
  static void Destroy(Object* object);
  static void DestroyImmediate(Object* object);

 protected:
  std::string name_;

 private:
  int64_t instance_id_;
};

class Component : public Object {
  QUEN_REFLECT(Component)
 public:
  GameObject* gameObject() const { return game_object_; }
  Transform* transform() const;
  const std::string& name() const;

  template <class T> T* GetComponent() const;
  Component* GetComponent(std::string_view type_name) const;

  // The creation callback: once, when the component first exists on an active scene object.
  virtual void Awake() {}
  // Once, when the component is destroyed, if Awake ran.
  virtual void OnDestroy() {}

  bool awoken() const { return awoken_; }

 private:
  friend class GameObject;
  friend class World;
  GameObject* game_object_ = nullptr;
  bool awoken_ = false;
};

// A component with an enabled flag and per-frame moments.
class Behaviour : public Component {
  QUEN_REFLECT(Behaviour)
 public:
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  // Enabled, and its scene object active in the hierarchy.
  bool isActiveAndEnabled() const;

  virtual void OnEnable() {}
  virtual void OnDisable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnApplicationPause(bool paused) {}
  virtual void OnApplicationFocus(bool focused) {}

  bool started() const { return started_; }

  // Resumable tasks owned by this behaviour: they stop when it is destroyed or its object is
  // deactivated.
  TaskRef StartTask(Task task);
  void StopAllTasks();

 private:
  friend class GameObject;
  friend class World;
  size_t live_index_ = 0;
  bool enabled_ = true;
  bool live_ = false;  // OnEnable has run and OnDisable not since
  bool started_ = false;
};

class Transform : public Component {
  QUEN_REFLECT(Transform)
 public:
  Transform* parent() const { return parent_; }
  // Re-parents; null makes the object a root of the world.
  void SetParent(Transform* parent, bool world_position_stays = false);
  int childCount() const { return static_cast<int>(children_.size()); }
  Transform* GetChild(int index) const;
  int GetSiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsLastSibling();
  void SetAsFirstSibling();
  // A descendant by relative path, "Canvas/Image"; null when any step is missing.
  Transform* Find(std::string_view path) const;
  Transform* root() const;
  bool IsChildOf(const Transform* other) const;

  Vector3 localPosition;
  Quaternion localRotation;
  Vector3 localScale{1, 1, 1};

  Vector3 localEulerAngles() const { return localRotation.eulerAngles(); }
  void set_localEulerAngles(Vector3 e) { localRotation = Quaternion::Euler(e); }
  Vector3 position() const;
  void set_position(Vector3 world);
  Quaternion rotation() const;
  void set_rotation(Quaternion world);
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  void set_eulerAngles(Vector3 world) { set_rotation(Quaternion::Euler(world)); }
  Vector3 lossyScale() const;
  Vector3 TransformPoint(Vector3 local) const;
  Vector3 InverseTransformPoint(Vector3 world) const;

  const std::vector<Transform*>& children() const { return children_; }

 private:
  friend class GameObject;
  friend class World;
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
};

// The layout rectangle of UI objects: anchors in the parent's rectangle, a pivot, a size.
class RectTransform : public Transform {
  QUEN_REFLECT(RectTransform)
 public:
  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 anchoredPosition;
  Vector2 sizeDelta{100, 100};
  Vector2 pivot{0.5f, 0.5f};

  // The rectangle in local space (relative to the pivot).
  Rect rect() const;
  // The parent's rectangle size; the screen for a root.
  Vector2 ParentSize() const;
  // Where anchoredPosition (0, 0) puts the pivot in the parent's local space (the origin when
  // the parent is no rectangle).
  Vector2 AnchorReference() const;
  // Both positions at once, each kept in step with the other as the layout would (what scripts
  // and code that place UI objects use).
  void SetLocalPosition(Vector3 position);
  void SetAnchoredPosition(Vector2 position);
  // The corners as offsets from their anchors: the lower left from anchorMin, the upper right
  // from anchorMax. Setting one moves that corner alone (sizeDelta and anchoredPosition follow).
  Vector2 offsetMin() const;
  Vector2 offsetMax() const;
  void SetOffsetMin(Vector2 offset);
  void SetOffsetMax(Vector2 offset);

  // What the UI layout saw last: it places the rectangle from anchoredPosition, and takes a
  // localPosition that was moved since as the new anchored position (see platform/ui/layout.h).
  struct LayoutMemo {
    Vector2 anchored, local;
    bool valid = false;
  };
  LayoutMemo layoutMemo;
  // Takes the authored values as what the layout saw, so that code moving the rectangle before
  // the first layout (an OnInit, a start-up step) is not undone by it. An object placed by a
  // localPosition alone is left to the first layout's rule. Called when a tree is instanced.
  void RememberPlacement();
};

class GameObject : public Object {
  QUEN_REFLECT(GameObject)
 public:
  // Made through World::Create / GameObject::Create; the constructor alone is not enough.
  GameObject();
  ~GameObject() override;
  static GameObject* Create(std::string name = "GameObject", GameObject* parent = nullptr);

  Transform* transform() const { return transform_; }

  bool activeSelf() const { return active_self_; }
  bool activeInHierarchy() const;
  void SetActive(bool active);

  // Survives a scene change (the flag is kept on the root).
  void SetDontDestroyOnLoad(bool keep = true);
  bool dontDestroyOnLoad() const;

  template <class T> T* AddComponent();
  Component* AddComponent(const TypeInfo& type);
  // Adds an already made component; the creation callbacks run as for AddComponent.
  Component* AddComponentInstance(std::shared_ptr<Component> component);

  template <class T> T* GetComponent() const;
  Component* GetComponent(const TypeInfo& type) const;
  // By short type name ("Image") or full type name ("Engine.UI.Image").
  Component* GetComponent(std::string_view type_name) const;
  template <class T> std::vector<T*> GetComponentsInChildren(bool include_inactive = false) const;
  std::vector<Component*> GetComponentsInChildren(const TypeInfo& type, bool include_inactive) const;
  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }

  // First active scene object with this name, in any root's hierarchy; a '/' makes it a path.
  static GameObject* Find(std::string_view name);

  // While building from a template, creation callbacks wait until the whole tree exists.
  bool IsAwaiting() const { return awaiting_awake_; }
  // Starts such a wait on this object: components added now are not awoken yet.
  void BeginBuild() { awaiting_awake_ = true; }
  // Ends the wait on this object and its descendants; then, if the object is active in the
  // hierarchy, runs Awake then OnEnable per component, parent before children (inactive objects
  // wait for their activation as usual).
  void FinishBuild();

  std::shared_ptr<GameObject> shared() { return std::static_pointer_cast<GameObject>(shared_from_this()); }

 private:
  friend class World;
  friend class Transform;
  friend class Object;
  friend class Behaviour;
  void ReplaceTransform(std::shared_ptr<Transform> replacement);
  void OnHierarchyActiveChanged(bool now_active);
  void ActivateComponent(Component* c);
  void DeactivateComponent(Component* c);
  void RemoveComponent(Component* c, bool immediate);

  std::vector<std::shared_ptr<Component>> components_;
  std::vector<std::shared_ptr<GameObject>> owned_children_;
  Transform* transform_ = nullptr;
  bool active_self_ = true;
  bool dont_destroy_on_load_ = false;
  bool awaiting_awake_ = false;
};

template <class T>
T* GameObject::AddComponent() {
  return static_cast<T*>(AddComponent(T::StaticType()));
}

template <class T>
T* GameObject::GetComponent() const {
  return static_cast<T*>(GetComponent(T::StaticType()));
}

template <class T>
std::vector<T*> GameObject::GetComponentsInChildren(bool include_inactive) const {
  std::vector<T*> out;
  for (Component* c : GetComponentsInChildren(T::StaticType(), include_inactive)) out.push_back(static_cast<T*>(c));
  return out;
}

template <class T>
T* Component::GetComponent() const {
  return game_object_ ? game_object_->GetComponent<T>() : nullptr;
}

// A manager's component found through the scene object recorded when it was made, then kept in
// `container` (a class-wide pair of the run): the `getInstance()` of scene-component singletons.
template <class T>
T* FindRecordedComponent(std::weak_ptr<Reflected>& object, std::weak_ptr<Reflected>& container) {
  if (auto c = container.lock(); c && !c->IsDestroyed()) return static_cast<T*>(c.get());
  auto o = object.lock();
  if (!o || o->IsDestroyed()) return nullptr;
  T* found = static_cast<GameObject*>(o.get())->GetComponent<T>();
  if (found) container = found->weak_from_this();
  return found;
}


// Where a component's moment ran, for failure reports: "Update of Vornkit.LuaBehaviour on 'Button'".
std::string MomentName(const char* moment, const Component& c);

}  // namespace quen::engine
