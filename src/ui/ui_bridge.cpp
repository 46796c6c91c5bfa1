#include "ui/ui_bridge.h"

#include <map>

#include "platform/core/resources.h"
#include "platform/core/scene_loader.h"
#include "platform/base/log.h"

namespace quen::Vornic::UI {
namespace {

std::map<std::string, UIBridgeFactory, std::less<>>& Bridges() {
  static std::map<std::string, UIBridgeFactory, std::less<>> bridges;
  return bridges;
}

}  // namespace

void RegisterUIBridge(const std::string& typeName, UIBridgeFactory factory) { Bridges()[typeName] = std::move(factory); }

std::unique_ptr<IUIBridge> CreateUIBridge(const std::string& typeName) {
  auto it = Bridges().find(typeName);
  return it == Bridges().end() ? nullptr : it->second();
}

void DefaultUIBridge::InitBridge() {
}

engine::Task DefaultUIBridge::LoadUIAsset(std::shared_ptr<UILoadState> loadState, std::shared_ptr<UILoadRequest> request) {
  std::string path = "UI/" + loadState->TemplateName;
  std::shared_ptr<engine::ObjectTree> tree;
  try {
    tree = engine::BuiltinResources::Load<engine::ObjectTree>(path);
  } catch (const std::exception& e) {
    log::Errorf("Cannot load the window template {}: {}", path, e.what());
  }
  if (!tree) {
    log::Errorf("No window template {}", path);
    co_return;
  }
  loadState->UIResourceLoader = std::make_shared<UIAssetLoader>(path, tree);
  // Instanced under an inactive holder, so nothing in it wakes before the window is opened.
  engine::GameObject* holder = engine::GameObject::Create("UILoading");
  holder->SetActive(false);
  engine::GameObject* window = engine::Instantiate(*tree, holder);
  if (window) {
    window->SetActive(false);
    window->transform()->SetParent(nullptr, false);
  }
  engine::Object::DestroyImmediate(holder);
  request->Asset = window;
  co_return;
}

UIController* DefaultUIBridge::CreateUIController(engine::GameObject* uiObj, const std::string& uiTemplateName) {
  if (auto* existing = uiObj->GetComponent<UIController>()) return existing;
  return uiObj->AddComponent<UIController>();
}

}  // namespace quen::Vornic::UI
