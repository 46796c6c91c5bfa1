#include "platform/core/object.h"
#include "platform/core/type_builder.h"
#include "platform/core/world.h"

#include <optional>

namespace quen::engine {
namespace {

void DestroyObject(Object* o) { Object::Destroy(o); }
void DestroyObjectImmediate(Object* o) { Object::DestroyImmediate(o); }
GameObject* ComponentGameObject(Component* c) { return c->gameObject(); }
Transform* ComponentTransform(Component* c) { return c->transform(); }

// CS.Engine.GameObject(name) makes a root object.
GameObject* NewGameObject(std::optional<std::string> name) { return GameObject::Create(name ? *name : "GameObject"); }

Transform* TransformFind(Transform* t, std::string path) { return t->Find(path); }
GameObject* FindByName(std::string name) { return GameObject::Find(name); }
void SetParentSimple(Transform* t, Transform* parent) { t->SetParent(parent, true); }
void SetParentStays(Transform* t, Transform* parent, bool stays) { t->SetParent(parent, stays); }
GameObject* TransformGameObject(Transform* t) { return t->gameObject(); }
std::string ObjectName(Object* o) { return o->name(); }
void SetObjectName(Object* o, std::string n) { o->set_name(std::move(n)); }
std::string ComponentName(Component* c) { return c->name(); }
void DontDestroyOnLoad(Object* o) {
  if (auto* go = dynamic_cast<GameObject*>(o)) go->SetDontDestroyOnLoad(true);
  else if (auto* c = dynamic_cast<Component*>(o); c && c->gameObject()) c->gameObject()->SetDontDestroyOnLoad(true);
}

}  // namespace

QUEN_DEFINE_ROOT_TYPE(Reflected, "Engine.Reflected") {}

QUEN_DEFINE_TYPE(Object, "Engine.Object", Reflected) {
  type.Property<&Object::name, &Object::set_name>("name");
  type.Method<&Object::GetInstanceID>("GetInstanceID");
  type.StaticMethod<&DestroyObject>("Destroy");
  type.StaticMethod<&DestroyObjectImmediate>("DestroyImmediate");
  type.StaticMethod<&DontDestroyOnLoad>("DontDestroyOnLoad");
  (void)&ObjectName;
  (void)&SetObjectName;
}

QUEN_DEFINE_TYPE(Component, "Engine.Component", Object) {
  type.Property<&Component::gameObject>("gameObject");
  type.Property<&Component::transform>("transform");
  (void)&ComponentGameObject;
  (void)&ComponentTransform;
  (void)&ComponentName;
}

QUEN_DEFINE_TYPE(Behaviour, "Engine.Behaviour", Component) {
  type.Property<&Behaviour::enabled, &Behaviour::set_enabled>("enabled");
  type.Property<&Behaviour::isActiveAndEnabled>("isActiveAndEnabled");
}

QUEN_DEFINE_TYPE(Transform, "Engine.Transform", Component) {
  type.Field<&Transform::localPosition>("localPosition");
  type.Field<&Transform::localRotation>("localRotation");
  type.Field<&Transform::localScale>("localScale");
  type.Property<&Transform::localEulerAngles, &Transform::set_localEulerAngles>("localEulerAngles");
  type.Property<&Transform::position, &Transform::set_position>("position");
  type.Property<&Transform::rotation, &Transform::set_rotation>("rotation");
  type.Property<&Transform::eulerAngles, &Transform::set_eulerAngles>("eulerAngles");
  type.Property<&Transform::parent>("parent");
  type.Property<&Transform::childCount>("childCount");
  type.Property<&Transform::root>("root");
  type.Method<&Transform::GetChild>("GetChild");
  type.Method<&TransformFind>("Find");
  type.Method<&SetParentSimple>("SetParent");
  type.Method<&SetParentStays>("SetParent");
  type.Method<&Transform::GetSiblingIndex>("GetSiblingIndex");
  type.Method<&Transform::SetSiblingIndex>("SetSiblingIndex");
  type.Method<&Transform::SetAsLastSibling>("SetAsLastSibling");
  type.Method<&Transform::SetAsFirstSibling>("SetAsFirstSibling");
  type.Method<&Transform::IsChildOf>("IsChildOf");
  type.Method<&Transform::TransformPoint>("TransformPoint");
  type.Method<&Transform::InverseTransformPoint>("InverseTransformPoint");
  (void)&TransformGameObject;
}

namespace {
Vector2 GetAnchored(RectTransform* t) { return t->anchoredPosition; }
Vector3 GetLocal(RectTransform* t) { return t->localPosition; }
}  // namespace

QUEN_DEFINE_TYPE(RectTransform, "Engine.RectTransform", Transform) {
  type.Field<&RectTransform::anchorMin>("anchorMin");
  type.Field<&RectTransform::anchorMax>("anchorMax");
  type.SceneField<&RectTransform::anchoredPosition>("anchoredPosition");
  type.Property<&GetAnchored, &RectTransform::SetAnchoredPosition>("anchoredPosition");
  type.Property<&GetLocal, &RectTransform::SetLocalPosition>("localPosition");
  type.Field<&RectTransform::sizeDelta>("sizeDelta");
  type.Field<&RectTransform::pivot>("pivot");
  type.Property<&RectTransform::offsetMin, &RectTransform::SetOffsetMin>("offsetMin");
  type.Property<&RectTransform::offsetMax, &RectTransform::SetOffsetMax>("offsetMax");
  type.Property<&RectTransform::rect>("rect");
}

QUEN_DEFINE_TYPE(GameObject, "Engine.GameObject", Object) {
  type.Property<&GameObject::transform>("transform");
  type.Property<&GameObject::activeSelf>("activeSelf");
  type.Property<&GameObject::activeInHierarchy>("activeInHierarchy");
  type.Method<&GameObject::SetActive>("SetActive");
  type.StaticMethod<&FindByName>("Find");
  type.Factory<&NewGameObject>();
}


}  // namespace quen::engine
