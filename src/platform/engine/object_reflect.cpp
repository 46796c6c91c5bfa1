#include "platform/engine/object.h"
#include "platform/engine/world.h"
#include "platform/lua/class_builder.h"

namespace quen::engine {
namespace {

// These two must not raise on a destroyed object: telling it is their job.
int IsNull(lua_State* L) {
  lua::Proxy* p = lua::ToProxy(L, 1);
  lua_pushboolean(L, lua_isnoneornil(L, 1) || (p && p->ptr->IsDestroyed()));
  return 1;
}
int IsDestroyedMethod(lua_State* L) {
  lua::Proxy* p = lua::ToProxy(L, 1);
  if (!p) throw lua::ArgError(L, 1, "Engine.Object");
  lua_pushboolean(L, p->ptr->IsDestroyed());
  return 1;
}
void DestroyObject(Object* o) { Object::Destroy(o); }
void DestroyObjectImmediate(Object* o) { Object::DestroyImmediate(o); }

// Lua: CS.Engine.GameObject("name") makes a root object.
int NewGameObject(lua_State* L) {
  std::string name = lua_isnoneornil(L, 2) ? std::string("GameObject") : lua::Read<std::string>(L, 2);
  lua::PushObject(L, GameObject::Create(name));
  return 1;
}

GameObject* ComponentGameObject(Component* c) { return c->gameObject(); }
Transform* ComponentTransform(Component* c) { return c->transform(); }

// GetComponent takes a type name ("Image", "Engine.UI.Image") or a class table (CS.Engine.UI.Image).
const TypeInfo* TypeArg(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) return TypeRegistry::Global().FindAny(lua_tostring(L, index));
  if (lua_type(L, index) == LUA_TTABLE) {
    lua_getfield(L, index, "__typename");
    const TypeInfo* t = lua_isstring(L, -1) ? TypeRegistry::Global().FindByFullName(lua_tostring(L, -1)) : nullptr;
    lua_pop(L, 1);
    return t;
  }
  throw lua::ArgError(L, index, "type name or class");
}

int GameObjectGetComponent(lua_State* L) {
  GameObject* go = lua::CheckObject<GameObject>(L, 1, false);
  if (lua_type(L, 2) == LUA_TSTRING) {
    lua::PushObject(L, go->GetComponent(std::string_view(lua_tostring(L, 2))));
    return 1;
  }
  const TypeInfo* t = TypeArg(L, 2);
  lua::PushObject(L, t ? go->GetComponent(*t) : nullptr);
  return 1;
}

int ComponentGetComponent(lua_State* L) {
  Component* c = lua::CheckObject<Component>(L, 1, false);
  lua::PushObject(L, c->gameObject());
  lua_replace(L, 1);
  return GameObjectGetComponent(L);
}

int GameObjectAddComponent(lua_State* L) {
  GameObject* go = lua::CheckObject<GameObject>(L, 1, false);
  const TypeInfo* t = TypeArg(L, 2);
  if (!t) throw std::runtime_error("AddComponent: unknown component type");
  lua::PushObject(L, go->AddComponent(*t));
  return 1;
}

int GameObjectGetComponentsInChildren(lua_State* L) {
  GameObject* go = lua::CheckObject<GameObject>(L, 1, false);
  const TypeInfo* t = TypeArg(L, 2);
  bool inactive = lua_toboolean(L, 3);
  std::vector<Component*> found = t ? go->GetComponentsInChildren(*t, inactive) : std::vector<Component*>{};
  lua_createtable(L, static_cast<int>(found.size()), 0);
  for (size_t i = 0; i < found.size(); ++i) {
    lua::PushObject(L, found[i]);
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  return 1;
}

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
  type.RawMethod("IsDestroyed", &lua::Protected<&IsDestroyedMethod>, 0);
  type.RawStatic("IsNull", &lua::Protected<&IsNull>, 1);
  type.StaticMethod<&DestroyObject>("Destroy");
  type.StaticMethod<&DestroyObjectImmediate>("DestroyImmediate");
  type.StaticMethod<&DontDestroyOnLoad>("DontDestroyOnLoad");
  (void)&ObjectName;
  (void)&SetObjectName;
}

QUEN_DEFINE_TYPE(Component, "Engine.Component", Object) {
  type.Property<&Component::gameObject>("gameObject");
  type.Property<&Component::transform>("transform");
  type.RawMethod("GetComponent", &lua::Protected<&ComponentGetComponent>, 1);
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

QUEN_DEFINE_TYPE(RectTransform, "Engine.RectTransform", Transform) {
  type.Field<&RectTransform::anchorMin>("anchorMin");
  type.Field<&RectTransform::anchorMax>("anchorMax");
  type.Field<&RectTransform::anchoredPosition>("anchoredPosition");
  type.Field<&RectTransform::sizeDelta>("sizeDelta");
  type.Field<&RectTransform::pivot>("pivot");
  type.Property<&RectTransform::rect>("rect");
}

QUEN_DEFINE_TYPE(GameObject, "Engine.GameObject", Object) {
  type.Property<&GameObject::transform>("transform");
  type.Property<&GameObject::activeSelf>("activeSelf");
  type.Property<&GameObject::activeInHierarchy>("activeInHierarchy");
  type.Method<&GameObject::SetActive>("SetActive");
  type.RawMethod("GetComponent", &lua::Protected<&GameObjectGetComponent>, 1);
  type.RawMethod("AddComponent", &lua::Protected<&GameObjectAddComponent>, 1);
  type.RawMethod("GetComponentsInChildren", &lua::Protected<&GameObjectGetComponentsInChildren>);
  type.StaticMethod<&FindByName>("Find");
  type.info().constructor = &lua::Protected<&NewGameObject>;
}

void RegisterObjectTypes() {
  for (const TypeInfo* t : {&Object::StaticType(), &Component::StaticType(), &Behaviour::StaticType(),
                            &Transform::StaticType(), &RectTransform::StaticType(), &GameObject::StaticType()})
    (void)t;
}

}  // namespace quen::engine
