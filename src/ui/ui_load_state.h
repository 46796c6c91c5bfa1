// The registry entry of one window: its controller, its loading state and the calls waiting for it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/type_info.h"
#include "ui/ui_controller.h"

namespace quen::Vornic::UI {

// A callback waiting for a window: it receives the controller and its argument list.
using UICallback = std::function<void(UIController*, const UIArgs&)>;

// The framework loader that holds a window's asset; the bridge sets it, the module releases it on
// reload and destroy.
class UIAssetLoader {
 public:
  UIAssetLoader(std::string resourcePath, std::shared_ptr<void> asset)
      : resource_path_(std::move(resourcePath)), asset_(std::move(asset)) {}
  const std::string& ResourcePath() const { return resource_path_; }
  bool Held() const { return static_cast<bool>(asset_); }
  // Drops the asset; `immediate` also drops unused built-in resources now rather than at the next
  // collection pass.
  void Release(bool immediate);

 private:
  std::string resource_path_;
  std::shared_ptr<void> asset_;
};

class UILoadState : public engine::Reflected {
  QUEN_REFLECT(UILoadState)
 public:
  std::string TemplateName;
  std::string InstanceName;
  UIController* UIWindow = nullptr;
  const engine::TypeInfo* UIType = nullptr;
  bool IsLoading = true;
  bool IsStaticUI = true;
  bool OpenWhenFinish = false;
  UIArgs OpenArgs;
  std::deque<UICallback> CallbacksWhenFinish;
  std::deque<UIArgs> CallbacksArgsWhenFinish;
  std::shared_ptr<UIAssetLoader> UIResourceLoader;
  bool isOnInit = false;
  // Why the last load of this window failed (no window object, or its initialisation raised);
  // empty while it loads or once it loaded. Not seen by scripts.
  std::string loadError;

  UILoadState();

  // While loading: queued; otherwise called at once with (UIWindow, args).
  void DoCallback(UICallback callback, UIArgs args = {});
  // Runs the queued calls in order, now that the window is ready.
  static void OnUIWindowLoadedCallbacks(UILoadState& uiState, engine::GameObject* uiObject);
};

// What the bridge's load fills: the loaded window object, or null on failure.
class UILoadRequest {
 public:
  engine::GameObject* Asset = nullptr;
};

}  // namespace quen::Vornic::UI
