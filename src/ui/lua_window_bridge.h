// The UI bridge that makes every window a Lua window: templates are loaded as the plain bridge
// does, and each window gets a LuaUIController. Creating it also creates the run's "EventSystem"
// object. The setting "Vornic.UI"/"UIModuleBridge" = "Vornkit.LuaWindowBridge" selects it.
#pragma once

#include "platform/engine/ui/event_system.h"
#include "ui/ui_bridge.h"

namespace quen::Vornkit {

class LuaWindowBridge : public Vornic::UI::DefaultUIBridge {
 public:
  static constexpr const char* kTypeName = "Vornkit.LuaWindowBridge";

  engine::UI::EventSystem* EventSystem = nullptr;

  void InitBridge() override;
  Vornic::UI::UIController* CreateUIController(engine::GameObject* uiObj, const std::string& uiTemplateName) override;
  void UIObjectFilter(Vornic::UI::UIController* controller, engine::GameObject* uiObject) override {}
};

}  // namespace quen::Vornkit
