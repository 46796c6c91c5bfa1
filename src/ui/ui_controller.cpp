#include "ui/ui_controller.h"

#include "platform/base/log.h"
#include "platform/lua/env.h"
#include "ui/ui_module.h"

namespace quen::Vornic::UI {

UIArgs TextArgs(std::initializer_list<std::string_view> values) {
  UIArgs out;
  out.reserve(values.size());
  lua_State* L = lua::LuaEnv::Get().L();
  for (std::string_view v : values) {
    lua_pushlstring(L, v.data(), v.size());
    out.push_back(lua::LuaRef::Pop(L));
  }
  return out;
}

engine::Object* UIController::GetControl(const engine::TypeInfo& type, std::string_view uri,
                                         engine::Transform* findTrans, bool isLog) {
  engine::Transform* start = LookupStart(findTrans);
  engine::Transform* found = start ? start->Find(uri) : nullptr;
  if (!found) {
    if (isLog) log::Error(fmt::format("Get UI<{}> Control Error: ", Describe()) + std::string(uri));
    return nullptr;
  }
  if (&type == &engine::GameObject::StaticType()) return found->gameObject();
  return found->gameObject()->GetComponent(type);
}

engine::GameObject* UIController::DFSFindObject(engine::Transform* parent, std::string_view name) {
  if (!parent) return nullptr;
  for (engine::Transform* child : parent->children()) {
    if (child->gameObject()->name() == name) return child->gameObject();
    if (engine::GameObject* deeper = DFSFindObject(child, name)) return deeper;
  }
  return nullptr;
}

engine::GameObject* UIController::FindSceneObject(std::string_view name) {
  engine::GameObject* go = DFSFindObject(transform(), name);
  if (!go) log::Error("Find GemeObject Error: " + std::string(name));
  return go;
}

engine::Component* UIController::FindControl(const engine::TypeInfo& type, std::string_view name) {
  engine::GameObject* go = DFSFindObject(transform(), name);
  if (!go) {
    log::Error("Find UI Control Error: " + std::string(name));
    return nullptr;
  }
  return go->GetComponent(type);
}

void UIController::DestroySceneObjectChildren(engine::GameObject* go) {
  if (!go) return;
  // Copied first: destroying detaches children from the list being walked.
  std::vector<engine::Transform*> children = go->transform()->children();
  for (engine::Transform* child : children) engine::Object::Destroy(child->gameObject());
}

void UIController::OpenWindow(const std::string& uiName, const UIArgs& args) { UIModule::Instance().OpenWindow(uiName, args); }

void UIController::CloseWindow(const std::string& uiName) {
  UIModule::Instance().CloseWindow(uiName.empty() ? UIName : uiName);
}

std::string UIController::Describe() const {
  return (gameObject() ? gameObject()->name() : std::string("?")) + " (" + GetType().FullName() + ")";
}

void UIController::LogArgsMiss(int offset, size_t count) const {
  log::Errorf("{}: no usable open argument at {} of {}", Describe(), offset, count);
}

}  // namespace quen::Vornic::UI
