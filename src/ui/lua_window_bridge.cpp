#include "ui/lua_window_bridge.h"

#include "assets/asset_file_loader.h"
#include "platform/core/world.h"
#include "platform/framework/loader.h"
#include "platform/base/log.h"
#include "ui/lua_ui_controller.h"

namespace quen::Vornkit {

namespace {

// What the window state keeps: dropping it releases the static asset loader.
struct HeldLoader {
  std::shared_ptr<Vornic::StaticAssetLoader> loader;
  HeldLoader(std::shared_ptr<Vornic::StaticAssetLoader> l) : loader(std::move(l)) {}
  HeldLoader(const HeldLoader&) = delete;
  HeldLoader& operator=(const HeldLoader&) = delete;
  ~HeldLoader() {
    if (loader) loader->Release();
  }
};

}  // namespace

void LuaWindowBridge::InitBridge() {
  DefaultUIBridge::InitBridge();
  engine::GameObject* go = engine::GameObject::Create("EventSystem");
  EventSystem = go->AddComponent<engine::UI::EventSystem>();
  go->AddComponent<engine::UI::StandaloneInputModule>()->forceModuleActive = true;
}

engine::Task LuaWindowBridge::LoadUIAsset(std::shared_ptr<Vornic::UI::UILoadState> loadState,
                                          std::shared_ptr<Vornic::UI::UILoadRequest> request) {
  const std::string path = "UI/" + loadState->TemplateName + ".prefab";
  auto loader = Vornic::ResourceLoader::AutoNew<Vornic::StaticAssetLoader>(path);
  loadState->UIResourceLoader =
      std::make_shared<Vornic::UI::UIAssetLoader>(loader->Url, std::make_shared<HeldLoader>(loader));
  engine::WaitForCompletion loaded{[&] { return loader->IsCompleted; }};
  co_await loaded;
  request->Asset = loader->TheGameObject();
}

Vornic::UI::UIController* LuaWindowBridge::CreateUIController(engine::GameObject* uiObj, const std::string& uiTemplateName) {
  auto* controller = uiObj ? uiObj->AddComponent<LuaUIController>() : nullptr;
  Assert(controller != nullptr, "Cannot add a LuaUIController to the window " + uiTemplateName);
  return controller;
}

}  // namespace quen::Vornkit
