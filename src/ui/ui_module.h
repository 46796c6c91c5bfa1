// The window module: the registry of windows by name, their load tasks, the open/close protocol
// with its three module-wide events, dynamic windows (live copies of a template under other names),
// and calls into windows that are still loading.
//
// A window name moves through: not registered → loading → loaded and closed ⇄ open → destroyed
// (unregistered). Load tasks run on the resource module's task host, one step per frame, so a
// window is never loaded within the call that asked for it.
#pragma once

#include <functional>
#include "platform/core/runtime.h"
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/task.h"
#include "platform/base/log.h"
#include "ui/ui_bridge.h"
#include "ui/ui_load_state.h"

namespace quen::Vornic::UI {

class UIModule : public engine::Reflected {
  QUEN_REFLECT(UIModule)
 public:
  using ControllerEvent = std::function<void(UIController*)>;
  static inline engine::RunLocal<ControllerEvent> OnInitEvent, OnOpenEvent, OnCloseEvent;

  static UIModule& Instance();
  static std::shared_ptr<UIModule> SharedInstance();
  // The run's module when it has been made, else null (for tools that must not make it).
  static UIModule* Existing();

  UIModule();

  int32_t LoadingUICount() const { return _loadingUICount; }
  void SetLoadingUICount(int32_t value);
  IUIBridge& UiBridge() { return *bridge_; }

  std::shared_ptr<UILoadState> OpenWindow(const std::string& uiTemplateName, const UIArgs& args = {});
  void CloseWindow(const std::string& name);
  void ToggleWindow(const std::string& name, const UIArgs& args = {});
  std::shared_ptr<UILoadState> PreLoadUIWindow(const std::string& uiTemplateName, bool isOnInit, const UIArgs& args = {});
  std::shared_ptr<UILoadState> LoadWindow(const std::string& windowTemplateName, bool openWhenFinish, const UIArgs& args = {});
  // The handle of the reload task; null when the window is not loaded (logged).
  engine::TaskRef ReloadWindow(const std::string& windowTemplateName, std::function<void()> callback = {});
  void DestroyWindow(const std::string& uiTemplateName, bool destroyImmediate = false, bool releaseImmediate = false);
  void DestroyAllWindows();
  void CloseAllWindows();
  std::shared_ptr<UILoadState> OpenDynamicWindow(const std::string& uiTemplateName, const std::string& instanceName,
                                                 const UIArgs& args = {});
  void CallUI(const std::string& uiTemplateName, UICallback callback, const UIArgs& args = {});
  void CallDynamicUI(const std::string& uiName, UICallback callback, const UIArgs& args = {});
  bool IsOpen(const std::string& name) const;
  bool IsOtherWindowsOpen(const std::string& name) const;
  UIController* GetOpenedWindow(const std::string& name) const;
  UIController* GetUIBase(const std::string& name) const;
  bool IsLoad(const std::string& name) const;
  std::shared_ptr<UILoadState> _GetUIState(const std::string& name) const;
  void SetSpineShader(engine::Component* spine) {}
  void SetRichTextShader(engine::Component* text) {}

  // Type-keyed forms: the window name is the type's name without its first three characters.
  static std::string WindowNameOf(const engine::TypeInfo& type);
  template <class T>
  void CallUI(std::function<void(T*, const UIArgs&)> callback, const UIArgs& args = {}) {
    Assert(static_cast<bool>(callback), "CallUI: the callback is null");
    CallUI(WindowNameOf(T::StaticType()),
           [callback = std::move(callback)](UIController* ui, const UIArgs& a) { callback(static_cast<T*>(ui), a); },
           args);
  }
  bool IsOpen(const engine::TypeInfo& type) const { return IsOpen(WindowNameOf(type)); }
  void ToggleWindow(const engine::TypeInfo& type, const UIArgs& args = {}) { ToggleWindow(WindowNameOf(type), args); }
  void CloseWindow(const engine::TypeInfo& type) { CloseWindow(WindowNameOf(type)); }

  // Registered names in registry order.
  std::vector<std::string> WindowNames() const;

 private:
  using StatePtr = std::shared_ptr<UILoadState>;
  engine::Task LoadTask(StatePtr state, std::function<void()> callback);
  engine::Task PreloadTask(StatePtr state);
  static std::string NoObjectError(const UILoadState& state);
  // The bridge's load, ending at least one frame after it started.
  engine::Task LoadAsset(StatePtr state, std::shared_ptr<UILoadRequest> request);
  // Puts a loaded window object under "UIRoot", hidden and named after its template (a preload
  // also resets its pose), and asks the bridge for its controller.
  UIController* AdoptWindowObject(UILoadState& state, engine::GameObject* obj, engine::GameObject* root, bool resetPose);
  // Stores and names the controller, runs the bridge's filter, and ends the loading state.
  void StoreController(UILoadState& state, UIController* ui, engine::GameObject* obj);
  void InitWindow(UILoadState& uiState, UIController* uiBase, bool open, const UIArgs& args);
  // InitWindow within a load task, which counts the load as finished even when it raises.
  void InitWindowCounted(UILoadState& uiState, UIController* uiBase, bool open, const UIArgs& args);
  void OnOpen(UILoadState& uiState, const UIArgs& args);
  void OnDynamicWindowCallback(UIController* ui, const UIArgs& args);
  void RunShaderHooks(engine::GameObject* window);
  void Register(const StatePtr& state);
  void Unregister(const std::string& name);
  StatePtr Find(const std::string& name) const;

  int32_t _loadingUICount = 0;
  std::unique_ptr<IUIBridge> bridge_;
  // The registry in insertion order; windows are few, so a linear lookup is the cheap one.
  std::vector<std::pair<std::string, StatePtr>> UIWindows;
};

// The module type the framework's entry creates; it adds nothing.
class VnUIModule : public UIModule {
  QUEN_REFLECT(VnUIModule)
};


}  // namespace quen::Vornic::UI
