#include "ui/ui_module.h"
#include "platform/core/runtime.h"

#include <algorithm>
#include <chrono>

#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/scene_loader.h"
#include "platform/core/world.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/framework/loader.h"
#include "platform/lua/call.h"

namespace quen::Vornic::UI {
namespace {

// The run's module.
engine::RunLocal<std::shared_ptr<UIModule>> g_instance;
std::shared_ptr<UIModule>& Slot() { return g_instance.get(); }

// Seconds as the module logs them: whole milliseconds × 0.001.
class CostTimer {
 public:
  double Seconds() const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    return static_cast<double>(ms) * 0.001;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void Raise(const UIModule::ControllerEvent& event, UIController* ui) {
  if (event) event(ui);
}

bool Alive(const UIController* ui) { return ui && !ui->IsDestroyed() && ui->gameObject(); }

engine::GameObject* FindOrCreateUIRoot() {
  if (engine::GameObject* root = engine::GameObject::Find("UIRoot")) return root;
  engine::GameObject* root = engine::GameObject::Create("UIRoot");
  // There is no additive scene loading here, so the root always survives scene changes.
  root->SetDontDestroyOnLoad(true);
  return root;
}

}  // namespace

void UIAssetLoader::Release(bool immediate) {
  asset_.reset();
  if (immediate) engine::BuiltinResources::UnloadUnused();
}

UILoadState::UILoadState() : UIType(&UIController::StaticType()) {}

void UILoadState::DoCallback(UICallback callback, UIArgs args) {
  if (IsLoading) {
    CallbacksWhenFinish.push_back(std::move(callback));
    CallbacksArgsWhenFinish.push_back(std::move(args));
    return;
  }
  if (callback) callback(UIWindow, args);
}

void UILoadState::OnUIWindowLoadedCallbacks(UILoadState& uiState, engine::GameObject*) {
  while (!uiState.CallbacksWhenFinish.empty()) {
    UICallback callback = std::move(uiState.CallbacksWhenFinish.front());
    uiState.CallbacksWhenFinish.pop_front();
    UIArgs args;
    if (!uiState.CallbacksArgsWhenFinish.empty()) {
      args = std::move(uiState.CallbacksArgsWhenFinish.front());
      uiState.CallbacksArgsWhenFinish.pop_front();
    }
    uiState.DoCallback(std::move(callback), std::move(args));
  }
}

UIModule& UIModule::Instance() { return *SharedInstance(); }

UIModule* UIModule::Existing() { return Slot().get(); }

std::shared_ptr<UIModule> UIModule::SharedInstance() {
  auto& slot = Slot();
  if (!slot) slot = std::make_shared<UIModule>();
  return slot;
}

UIModule::UIModule() {
  std::string name = framework::Config::Global().GetString("Vornic.UI", "UIModuleBridge");
  if (!name.empty()) {
    bridge_ = CreateUIBridge(name);
    if (bridge_)
      log::Debugf("Use UI Bridge: {0}", name);
    else
      log::Errorf("Cannot find UIBridge Type: {0}", name);
  }
  if (!bridge_) bridge_ = std::make_unique<DefaultUIBridge>();
  bridge_->InitBridge();
}

void UIModule::SetLoadingUICount(int32_t value) {
  _loadingUICount = value;
  if (value < 0) log::Error("Error ---- LoadingUICount < 0");
}

std::string UIModule::WindowNameOf(const engine::TypeInfo& type) {
  return type.Name().size() > 3 ? type.Name().substr(3) : std::string();
}

// ---- the registry

UIModule::StatePtr UIModule::Find(const std::string& name) const {
  for (const auto& [key, state] : UIWindows)
    if (key == name) return state;
  return nullptr;
}

void UIModule::Register(const StatePtr& state) { UIWindows.emplace_back(state->InstanceName, state); }

void UIModule::Unregister(const std::string& name) {
  std::erase_if(UIWindows, [&](const auto& entry) { return entry.first == name; });
}

std::vector<std::string> UIModule::WindowNames() const {
  std::vector<std::string> names;
  for (const auto& entry : UIWindows) names.push_back(entry.first);
  return names;
}

// ---- loading

std::shared_ptr<UILoadState> UIModule::LoadWindow(const std::string& windowTemplateName, bool openWhenFinish,
                                                  const UIArgs& args) {
  if (Find(windowTemplateName)) {
    std::string message = fmt::format("[LoadWindow]多次重复LoadWindow: {0}", windowTemplateName);
    log::Error(message);
    AssertFail(message);
  }
  auto state = std::make_shared<UILoadState>();
  state->TemplateName = state->InstanceName = windowTemplateName;
  state->OpenArgs = args;
  state->IsStaticUI = true;
  state->OpenWhenFinish = openWhenFinish;
  Register(state);
  Vornic::ResourceModule::Instance().StartTask(LoadTask(state, nullptr));
  return state;
}

engine::Task UIModule::LoadTask(StatePtr state, std::function<void()> callback) {
  // The module outlives its tasks only while it is the instance; hold it for the task's length.
  std::shared_ptr<UIModule> self = std::static_pointer_cast<UIModule>(shared_from_this());
  if (state->UIResourceLoader) {
    state->UIResourceLoader->Release(true);
    log::Infof("Release UI ResourceLoader: {0}", state->UIResourceLoader->ResourcePath());
    state->UIResourceLoader.reset();
  }
  SetLoadingUICount(_loadingUICount + 1);
  auto request = std::make_shared<UILoadRequest>();
  co_await LoadAsset(state, request);

  engine::GameObject* obj = request->Asset;
  engine::GameObject* root = FindOrCreateUIRoot();
  state->loadError = obj ? "" : NoObjectError(*state);
  if (obj) {
    UIController* ui = AdoptWindowObject(*state, obj, root, false);
    if (state->UIWindow) {
      log::Info("Destroy exist UI Window, maybe for reload");
      if (Alive(state->UIWindow)) engine::Object::Destroy(state->UIWindow->gameObject());
      state->UIWindow = nullptr;
    }
    StoreController(*state, ui, obj);
    state->isOnInit = true;
    if (ui) InitWindowCounted(*state, ui, state->OpenWhenFinish, state->OpenArgs);
  }
  SetLoadingUICount(_loadingUICount - 1);
  if (callback) callback();
  if (obj) RunShaderHooks(obj);
}

engine::Task UIModule::LoadAsset(StatePtr state, std::shared_ptr<UILoadRequest> request) {
  const int64_t started = engine::Time::frameCount();
  co_await bridge_->LoadUIAsset(state, request);
  // The window's second step comes in a later frame whatever the bridge: built-in resources load
  // at once, archives across frames, and callers see the same window life either way (loading
  // when OpenWindow returns, OnInit and OnOpen later, calls queued until then).
  if (engine::Time::frameCount() == started) co_await engine::NextFrame{};
}

void UIModule::InitWindowCounted(UILoadState& uiState, UIController* uiBase, bool open, const UIArgs& args) {
  // A controller whose initialisation raises (a broken window script) must not leave the window
  // counted as loading for the rest of the run: scripts wait on LoadingUICount.
  try {
    InitWindow(uiState, uiBase, open, args);
  } catch (const std::exception& e) {
    uiState.loadError = fmt::format("window {} did not initialise: {}", uiState.InstanceName, e.what());
    SetLoadingUICount(_loadingUICount - 1);
    throw;
  } catch (...) {
    uiState.loadError = fmt::format("window {} did not initialise", uiState.InstanceName);
    SetLoadingUICount(_loadingUICount - 1);
    throw;
  }
}

std::string UIModule::NoObjectError(const UILoadState& state) {
  return fmt::format("window {} did not load: the bridge delivered no object for its template {} (its errors are "
                     "logged above)",
                     state.InstanceName, state.TemplateName);
}

UIController* UIModule::AdoptWindowObject(UILoadState& state, engine::GameObject* obj, engine::GameObject* root,
                                         bool resetPose) {
  obj->transform()->SetParent(root->transform(), false);
  if (resetPose) {
    obj->transform()->localRotation = engine::Quaternion();
    obj->transform()->localScale = engine::Vector3{1, 1, 1};
  }
  obj->SetActive(false);
  obj->set_name(state.TemplateName);
  return bridge_->CreateUIController(obj, state.TemplateName);
}

void UIModule::StoreController(UILoadState& state, UIController* ui, engine::GameObject* obj) {
  state.UIWindow = ui;
  if (ui) {
    ui->UITemplateName = state.TemplateName;
    ui->UIName = state.TemplateName;
  }
  bridge_->UIObjectFilter(ui, obj);
  state.IsLoading = false;
}

std::shared_ptr<UILoadState> UIModule::PreLoadUIWindow(const std::string& uiTemplateName, bool isOnInit,
                                                       const UIArgs& args) {
  if (StatePtr state = Find(uiTemplateName)) return state;
  if (isOnInit) return LoadWindow(uiTemplateName, false, args);
  auto state = std::make_shared<UILoadState>();
  state->TemplateName = state->InstanceName = uiTemplateName;
  state->IsStaticUI = true;
  state->OpenWhenFinish = false;
  state->OpenArgs = args;
  Register(state);
  SetLoadingUICount(_loadingUICount + 1);
  Vornic::ResourceModule::Instance().StartTask(PreloadTask(state));
  return state;
}

engine::Task UIModule::PreloadTask(StatePtr state) {
  std::shared_ptr<UIModule> self = std::static_pointer_cast<UIModule>(shared_from_this());
  auto request = std::make_shared<UILoadRequest>();
  co_await LoadAsset(state, request);

  engine::GameObject* obj = request->Asset;
  engine::GameObject* root = FindOrCreateUIRoot();
  state->loadError = obj ? "" : NoObjectError(*state);
  if (obj) {
    UIController* ui = AdoptWindowObject(*state, obj, root, true);
    StoreController(*state, ui, obj);
    if (ui) {
      ui->gameObject()->SetActive(false);
      UILoadState::OnUIWindowLoadedCallbacks(*state, obj);
      if (state->OpenWhenFinish) {
        // Initialised here, so a later OpenWindow must not initialise it a second time.
        state->isOnInit = true;
        InitWindowCounted(*state, ui, true, state->OpenArgs);
      } else {
        Raise(OnInitEvent, ui);
      }
    }
  }
  SetLoadingUICount(_loadingUICount - 1);
  if (obj) RunShaderHooks(obj);
}

void UIModule::RunShaderHooks(engine::GameObject* window) {
  if (window->IsDestroyed()) return;
  auto first = [&](const char* type_name) -> engine::Component* {
    const engine::TypeInfo* type = engine::TypeRegistry::Global().FindByName(type_name);
    if (!type) return nullptr;
    auto found = window->GetComponentsInChildren(*type, true);
    return found.empty() ? nullptr : found.front();
  };
  SetSpineShader(first("SkeletonGraphic"));
  SetRichTextShader(first("RichText"));
}

// ---- initialising, opening, closing

void UIModule::InitWindow(UILoadState& uiState, UIController* uiBase, bool open, const UIArgs& args) {
  CostTimer timer;
  uiBase->OnInit();
  log::Debugf("OnInit UI {0}, cost {1}", uiBase->gameObject() ? uiBase->gameObject()->name() : std::string(),
              timer.Seconds());
  Raise(OnInitEvent, uiBase);
  if (open) {
    OnOpen(uiState, args);
    UILoadState::OnUIWindowLoadedCallbacks(uiState, uiBase->gameObject());
  } else if (uiState.IsStaticUI) {
    if (Alive(uiBase)) uiBase->gameObject()->SetActive(false);
    UILoadState::OnUIWindowLoadedCallbacks(uiState, uiBase->gameObject());
  } else {
    CloseWindow(uiBase->UIName);
  }
}

void UIModule::OnOpen(UILoadState& uiState, const UIArgs& args) {
  if (uiState.IsLoading) {
    uiState.OpenWhenFinish = true;
    uiState.OpenArgs = args;
    return;
  }
  UIController* ui = uiState.UIWindow;
  if (!Alive(ui)) return;
  if (ui->gameObject()->activeSelf()) {
    ui->OnClose();
    Raise(OnCloseEvent, ui);
  }
  // The controller may keep the open action and run it later; it holds the module for that long.
  std::weak_ptr<engine::Reflected> weak_ui = ui->weak_from_this();
  ui->BeforeOpen(args, [weak_ui, ui, args] {
    if (weak_ui.expired() || !Alive(ui)) return;
    ui->gameObject()->SetActive(true);
    CostTimer timer;
    ui->OnOpen(args);
    log::Debugf("OnOpen UI {0}, cost {1}", ui->gameObject()->name(), timer.Seconds());
    Raise(OnOpenEvent, ui);
  });
}

std::shared_ptr<UILoadState> UIModule::OpenWindow(const std::string& uiTemplateName, const UIArgs& args) {
  if (StatePtr state = Find(uiTemplateName)) {
    if (!state->isOnInit) {
      state->isOnInit = true;
      if (Alive(state->UIWindow)) state->UIWindow->OnInit();
    }
    OnOpen(*state, args);
    return state;
  }
  return LoadWindow(uiTemplateName, true, args);
}

void UIModule::CloseWindow(const std::string& name) {
  StatePtr state = Find(name);
  if (!state) {
    if (engine::Application::isDevelopmentBuild()) log::Warningf("[CloseWindow]没有加载的UIWindow: {0}", name);
    return;
  }
  if (state->IsLoading) {
    if (engine::Application::isDevelopmentBuild()) log::Infof("[CloseWindow]IsLoading的{0}", name);
    state->OpenWhenFinish = false;
    return;
  }
  UIController* ui = state->UIWindow;
  if (!Alive(ui)) return;
  ui->gameObject()->SetActive(false);
  ui->OnClose();
  Raise(OnCloseEvent, ui);
  if (!state->IsStaticUI) DestroyWindow(name, false, false);
}

void UIModule::ToggleWindow(const std::string& name, const UIArgs& args) {
  if (IsOpen(name))
    CloseWindow(name);
  else
    OpenWindow(name, args);
}

engine::TaskRef UIModule::ReloadWindow(const std::string& windowTemplateName, std::function<void()> callback) {
  StatePtr state = Find(windowTemplateName);
  if (!state || !state->UIWindow) {
    log::Infof("{0} has been destroyed", windowTemplateName);
    return nullptr;
  }
  return Vornic::ResourceModule::Instance().StartTask(LoadTask(state, std::move(callback)));
}

void UIModule::DestroyWindow(const std::string& uiTemplateName, bool destroyImmediate, bool releaseImmediate) {
  StatePtr state = Find(uiTemplateName);
  if (!state || !state->UIWindow) {
    log::Infof("{0} has been destroyed", uiTemplateName);
    return;
  }
  if (Alive(state->UIWindow)) {
    if (destroyImmediate)
      engine::Object::DestroyImmediate(state->UIWindow->gameObject());
    else
      engine::Object::Destroy(state->UIWindow->gameObject());
  }
  if (state->UIResourceLoader) state->UIResourceLoader->Release(releaseImmediate);
  state->UIWindow = nullptr;
  Unregister(uiTemplateName);
}

void UIModule::DestroyAllWindows() {
  for (const std::string& name : WindowNames()) DestroyWindow(name, true, false);
}

void UIModule::CloseAllWindows() {
  std::vector<std::string> open;
  for (const auto& [name, state] : UIWindows)
    if (IsOpen(name)) open.push_back(name);
  for (auto it = open.rbegin(); it != open.rend(); ++it) CloseWindow(*it);
}

// ---- dynamic windows and calls

std::shared_ptr<UILoadState> UIModule::OpenDynamicWindow(const std::string& uiTemplateName,
                                                         const std::string& instanceName, const UIArgs& args) {
  if (StatePtr state = Find(instanceName)) {
    OnOpen(*state, args);
    return state;
  }
  auto state = std::make_shared<UILoadState>();
  state->TemplateName = uiTemplateName;
  state->InstanceName = instanceName;
  state->IsLoading = true;
  state->IsStaticUI = false;
  state->OpenWhenFinish = true;
  state->OpenArgs = args;
  Register(state);
  std::weak_ptr<UILoadState> weak_state = state;
  CallUI(uiTemplateName, [this, weak_state, uiTemplateName, instanceName](UIController* ui, const UIArgs&) {
    StatePtr instance = weak_state.lock();
    if (!instance) return;
    UIArgs list{};
    lua::LuaEnv& env = lua::LuaEnv::Get();
    lua::Push(env.L(), uiTemplateName);
    list.push_back(lua::LuaRef::Pop(env.L()));
    lua::Push(env.L(), instanceName);
    list.push_back(lua::LuaRef::Pop(env.L()));
    list.insert(list.end(), instance->OpenArgs.begin(), instance->OpenArgs.end());
    OnDynamicWindowCallback(ui, list);
  });
  return state;
}

void UIModule::OnDynamicWindowCallback(UIController* ui, const UIArgs& args) {
  if (args.size() < 2 || !Alive(ui)) return;
  std::string uiTemplateName = args[0].ToString(), instanceName = args[1].ToString();
  StatePtr state = Find(instanceName);
  if (!state) return;
  engine::GameObject* copy = engine::Instantiate(ui->gameObject(), nullptr);
  if (!copy) return;
  copy->set_name(instanceName);
  bridge_->UIObjectFilter(ui, copy);
  state->IsLoading = false;
  UIController* instance = copy->GetComponent<UIController>();
  if (instance) {
    instance->UITemplateName = uiTemplateName;
    instance->UIName = instanceName;
  }
  state->UIWindow = instance;
  if (instance) InitWindow(*state, instance, state->OpenWhenFinish, UIArgs(args.begin() + 2, args.end()));
}

void UIModule::CallUI(const std::string& uiTemplateName, UICallback callback, const UIArgs& args) {
  Assert(static_cast<bool>(callback), "CallUI: the callback is null");
  StatePtr state = Find(uiTemplateName);
  if (!state) state = LoadWindow(uiTemplateName, false, {});
  state->DoCallback(std::move(callback), args);
}

void UIModule::CallDynamicUI(const std::string& uiName, UICallback callback, const UIArgs& args) {
  Assert(static_cast<bool>(callback), "CallDynamicUI: the callback is null");
  if (StatePtr state = Find(uiName))
    state->DoCallback(std::move(callback), args);
  else
    log::Errorf("找不到UIState: {0}", uiName);
}

// ---- queries

bool UIModule::IsOpen(const std::string& name) const {
  StatePtr state = Find(name);
  return state && Alive(state->UIWindow) && state->UIWindow->gameObject()->activeSelf();
}

bool UIModule::IsOtherWindowsOpen(const std::string& name) const {
  for (const auto& entry : UIWindows)
    if (entry.first != name && IsOpen(entry.first)) return true;
  return false;
}

UIController* UIModule::GetOpenedWindow(const std::string& name) const {
  return IsOpen(name) ? Find(name)->UIWindow : nullptr;
}

UIController* UIModule::GetUIBase(const std::string& name) const {
  StatePtr state = Find(name);
  return state && Alive(state->UIWindow) ? state->UIWindow : nullptr;
}

bool UIModule::IsLoad(const std::string& name) const { return static_cast<bool>(Find(name)); }

std::shared_ptr<UILoadState> UIModule::_GetUIState(const std::string& name) const { return Find(name); }

}  // namespace quen::Vornic::UI
