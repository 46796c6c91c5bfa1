// The base window controller: what the window module calls on a window, and the lookups a window's
// code uses to find its controls. Window controllers bound to scripts derive from it; the base does
// nothing but open when asked.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"
#include "platform/lua/ref.h"
#include "platform/lua/stack.h"

namespace quen::Vornic::UI {

// The arguments a window is opened or called with.
using UIArgs = std::vector<lua::LuaValue>;

// Arguments that are all text, as C++ code usually opens a window: TextArgs({"Launch"}).
UIArgs TextArgs(std::initializer_list<std::string_view> values);

class UIController : public engine::Behaviour {
  QUEN_REFLECT(UIController)
 public:
  std::string UITemplateName;
  std::string UIName;

  virtual void OnInit() {}
  // Runs doOpen, at once in the base; a controller may first prepare or delay it.
  virtual void BeforeOpen(const UIArgs& onOpenArgs, const std::function<void()>& doOpen) { doOpen(); }
  virtual void OnOpen(const UIArgs& args) {}
  virtual void OnClose() {}

  // The descendant at the relative path `uri` below findTrans (null: this controller's own
  // transform): its scene object when `type` is the scene-object type, else its component of that
  // type (null when it has none). Not found: null, and the error "Get UI<..> Control Error: " when
  // isLog.
  engine::Object* GetControl(const engine::TypeInfo& type, std::string_view uri, engine::Transform* findTrans = nullptr,
                             bool isLog = true);
  template <class T>
  T* GetControl(std::string_view uri, engine::Transform* findTrans = nullptr, bool isLog = true) {
    return static_cast<T*>(GetControl(T::StaticType(), uri, findTrans, isLog));
  }
  // Depth-first search of the descendants by name; logs when nothing is found.
  engine::GameObject* FindSceneObject(std::string_view name);
  template <class T>
  T* FindControl(std::string_view name) {
    return static_cast<T*>(FindControl(T::StaticType(), name));
  }
  engine::Component* FindControl(const engine::TypeInfo& type, std::string_view name);
  // For each child in order: the child itself when its name matches, else a match among its own
  // descendants; so a match deep in the first child wins over a later sibling of the same name.
  static engine::GameObject* DFSFindObject(engine::Transform* parent, std::string_view name);
  static void DestroySceneObjectChildren(engine::GameObject* go);

  void OpenWindow(const std::string& uiName, const UIArgs& args = {});
  // An empty name closes this controller's own window (by UIName, the instance name of a dynamic
  // window).
  void CloseWindow(const std::string& uiName = {});

  // The element at `offset` read as T; T's default when the list is too short or the value does not
  // convert (logged when isLog).
  template <class T>
  T GetFromArgs(const UIArgs& openArgs, int offset, bool isLog = true);

  // The text form used in log lines: "Name (Full.Type.Name)".
  std::string Describe() const;

 protected:
  // Where lookups start when no transform is given.
  engine::Transform* LookupStart(engine::Transform* findTrans) const { return findTrans ? findTrans : transform(); }
  void LogArgsMiss(int offset, size_t count) const;
};

template <class T>
T UIController::GetFromArgs(const UIArgs& openArgs, int offset, bool isLog) {
  if (offset < 0 || static_cast<size_t>(offset) >= openArgs.size()) {
    if (isLog) LogArgsMiss(offset, openArgs.size());
    return T{};
  }
  lua_State* L = lua::LuaEnv::Get().L();
  openArgs[static_cast<size_t>(offset)].Push(L);
  T out{};
  try {
    out = lua::Stack<T>::Check(L, -1);
  } catch (const std::exception&) {
    if (isLog) LogArgsMiss(offset, openArgs.size());
  }
  lua_pop(L, 1);
  return out;
}

// The component of a window's template that carries a text argument for scripts.
class UIWindowAsset : public engine::Behaviour {
  QUEN_REFLECT(UIWindowAsset)
 public:
  std::string StringArgument;
};

}  // namespace quen::Vornic::UI
