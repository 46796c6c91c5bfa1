#include "ui/lua_window_bridge.h"

#include "platform/framework/log.h"
#include "ui/lua_ui_controller.h"

namespace quen::Vornkit {

void LuaWindowBridge::InitBridge() {
  DefaultUIBridge::InitBridge();
  engine::GameObject* go = engine::GameObject::Create("EventSystem");
  EventSystem = go->AddComponent<engine::UI::EventSystem>();
  go->AddComponent<engine::UI::StandaloneInputModule>()->forceModuleActive = true;
}

Vornic::UI::UIController* LuaWindowBridge::CreateUIController(engine::GameObject* uiObj, const std::string& uiTemplateName) {
  auto* controller = uiObj ? uiObj->AddComponent<LuaUIController>() : nullptr;
  Assert(controller != nullptr, "Cannot add a LuaUIController to the window " + uiTemplateName);
  return controller;
}

}  // namespace quen::Vornkit
