// The UI bridge: how the window module loads a window's template and makes its controller. The
// module calls, per window and in this order: LoadUIAsset, CreateUIController, UIObjectFilter;
// InitBridge once when the module is made.
//
// The configured bridge (setting "Vornic.UI"/"UIModuleBridge") is looked up by type name among the
// registered bridges; without one the plain bridge is used.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/task.h"
#include "ui/ui_load_state.h"

namespace quen::Vornic::UI {

class IUIBridge {
 public:
  virtual ~IUIBridge() = default;
  virtual void InitBridge() {}
  // Leaves an instance of the template (not active) in request->Asset, or null on failure.
  virtual engine::Task LoadUIAsset(std::shared_ptr<UILoadState> loadState, std::shared_ptr<UILoadRequest> request) = 0;
  virtual UIController* CreateUIController(engine::GameObject* uiObj, const std::string& uiTemplateName) = 0;
  virtual void UIObjectFilter(UIController* controller, engine::GameObject* uiObject) {}
};

using UIBridgeFactory = std::function<std::unique_ptr<IUIBridge>()>;
// Makes a bridge type findable by its name. Registering a name again replaces it.
void RegisterUIBridge(const std::string& typeName, UIBridgeFactory factory);
std::unique_ptr<IUIBridge> CreateUIBridge(const std::string& typeName);  // null when unknown

// The framework's plain bridge: the template "UI/{name}" from the built-in resources, instanced,
// with a base UIController attached (or the one its root already carries).
class DefaultUIBridge : public IUIBridge {
 public:
  void InitBridge() override;
  engine::Task LoadUIAsset(std::shared_ptr<UILoadState> loadState, std::shared_ptr<UILoadRequest> request) override;
  UIController* CreateUIController(engine::GameObject* uiObj, const std::string& uiTemplateName) override;
};

}  // namespace quen::Vornic::UI
