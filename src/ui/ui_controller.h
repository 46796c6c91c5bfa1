// The base window controller: what the window module calls on a window. Window controllers bound to
// scripts derive from it; the base does nothing but open when asked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/object.h"
#include "platform/lua/ref.h"

namespace quen::Vornic::UI {

// The arguments a window is opened or called with.
using UIArgs = std::vector<lua::LuaValue>;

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
};

// The component of a window's template that carries a text argument for scripts.
class UIWindowAsset : public engine::Behaviour {
  QUEN_REFLECT(UIWindowAsset)
 public:
  std::string StringArgument;
};

}  // namespace quen::Vornic::UI
