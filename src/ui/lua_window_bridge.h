// The UI bridge that makes every window a Lua window: the template "UI/{name}.prefab" comes through
// the framework's static asset loader (from its packed archive when "Vornic"/"IsLoadAssetBundle"
// is on, else from the built-in resources), and each window gets a LuaUIController. Creating it
// also creates the run's "EventSystem" object. The setting "Vornic.UI"/"UIModuleBridge" =
// "Vornkit.LuaWindowBridge" selects it.
#pragma once

#include "platform/ui/event_system.h"
#include "ui/ui_bridge.h"

namespace quen::Vornkit {

class LuaWindowBridge : public Vornic::UI::DefaultUIBridge {
 public:
  static constexpr const char* kTypeName = "Vornkit.LuaWindowBridge";

  engine::UI::EventSystem* EventSystem = nullptr;

  void InitBridge() override;
  engine::Task LoadUIAsset(std::shared_ptr<Vornic::UI::UILoadState> loadState,
                           std::shared_ptr<Vornic::UI::UILoadRequest> request) override;
  Vornic::UI::UIController* CreateUIController(engine::GameObject* uiObj, const std::string& uiTemplateName) override;
  void UIObjectFilter(Vornic::UI::UIController* controller, engine::GameObject* uiObject) override {}
};

}  // namespace quen::Vornkit
