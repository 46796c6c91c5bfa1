// Members of the engine's object types that only Lua can express: nil and destroyed checks on any
// value, and component lookups that take a type name or a class table.
#include "platform/core/object.h"
#include "platform/lua/class_builder.h"

namespace quen::lua {
namespace {

using engine::Component;
using engine::GameObject;
using engine::TypeInfo;
using engine::TypeRegistry;


// These two must not raise on a destroyed object: telling it is their job.
int IsNull(lua_State* L) {
  Proxy* p = ToProxy(L, 1);
  lua_pushboolean(L, lua_isnoneornil(L, 1) || (p && p->ptr->IsDestroyed()));
  return 1;
}
int IsDestroyedMethod(lua_State* L) {
  Proxy* p = ToProxy(L, 1);
  if (!p) throw ArgError(L, 1, "Engine.Object");
  lua_pushboolean(L, p->ptr->IsDestroyed());
  return 1;
}



// GetComponent takes a type name ("Image", "Engine.UI.Image") or a class table (CS.Engine.UI.Image).
const TypeInfo* TypeArg(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) return TypeRegistry::Global().FindAny(lua_tostring(L, index));
  if (lua_type(L, index) == LUA_TTABLE) {
    lua_getfield(L, index, "__typename");
    const TypeInfo* t = lua_isstring(L, -1) ? TypeRegistry::Global().FindByFullName(lua_tostring(L, -1)) : nullptr;
    lua_pop(L, 1);
    return t;
  }
  throw ArgError(L, index, "type name or class");
}

int GameObjectGetComponent(lua_State* L) {
  GameObject* go = CheckObject<GameObject>(L, 1, false);
  if (lua_type(L, 2) == LUA_TSTRING) {
    PushObject(L, go->GetComponent(std::string_view(lua_tostring(L, 2))));
    return 1;
  }
  const TypeInfo* t = TypeArg(L, 2);
  PushObject(L, t ? go->GetComponent(*t) : nullptr);
  return 1;
}

int ComponentGetComponent(lua_State* L) {
  Component* c = CheckObject<Component>(L, 1, false);
  PushObject(L, c->gameObject());
  lua_replace(L, 1);
  return GameObjectGetComponent(L);
}

int GameObjectAddComponent(lua_State* L) {
  GameObject* go = CheckObject<GameObject>(L, 1, false);
  const TypeInfo* t = TypeArg(L, 2);
  if (!t) throw std::runtime_error("AddComponent: unknown component type");
  PushObject(L, go->AddComponent(*t));
  return 1;
}

int GameObjectGetComponentsInChildren(lua_State* L) {
  GameObject* go = CheckObject<GameObject>(L, 1, false);
  const TypeInfo* t = TypeArg(L, 2);
  bool inactive = lua_toboolean(L, 3);
  std::vector<Component*> found = t ? go->GetComponentsInChildren(*t, inactive) : std::vector<Component*>{};
  lua_createtable(L, static_cast<int>(found.size()), 0);
  for (size_t i = 0; i < found.size(); ++i) {
    PushObject(L, found[i]);
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  return 1;
}


}  // namespace

void InstallObjectMembers() {
  AddNativeMethod(engine::Object::StaticType(), "IsDestroyed", &Protected<&IsDestroyedMethod>, "fun(self): boolean");
  AddNativeStatic(engine::Object::StaticType(), "IsNull", &Protected<&IsNull>, "fun(o: any): boolean");
  AddNativeMethod(Component::StaticType(), "GetComponent", &Protected<&ComponentGetComponent>,
                  "fun(self, type: string|table): Engine.Component");
  AddNativeMethod(GameObject::StaticType(), "GetComponent", &Protected<&GameObjectGetComponent>,
                  "fun(self, type: string|table): Engine.Component");
  AddNativeMethod(GameObject::StaticType(), "AddComponent", &Protected<&GameObjectAddComponent>,
                  "fun(self, type: string|table): Engine.Component");
  AddNativeMethod(GameObject::StaticType(), "GetComponentsInChildren", &Protected<&GameObjectGetComponentsInChildren>,
                  "fun(self, type: string|table, includeInactive?: boolean): Engine.Component[]");
}

}  // namespace quen::lua
