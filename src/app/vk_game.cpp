#include "app/vk_game.h"

#include "platform/core/resources.h"
#include "platform/core/world.h"
#include "platform/base/log.h"
#include "ui/ui_module.h"

namespace quen {

VkGame::~VkGame() {
  if (instance_ == this) instance_ = nullptr;
}

std::vector<std::shared_ptr<framework::IVnModule>> VkGame::CreateModules() { return {lua_module_}; }

void VkGame::Awake() {
  gameObject()->SetDontDestroyOnLoad(true);
  instance_ = this;
  lua_module_ = Vornkit::LuaModule::Instance();
  // The sequence runs on this component, so it stops if the entry goes away.
  app_engine_ = framework::AppEngine::New(this, CreateModules(), [this](engine::Task task) { StartTask(std::move(task)); });
}

std::optional<std::string> Game_quen::StartFailure() const {
  const auto& engine = AppEngine();
  if (!engine) return std::nullopt;
  if (engine->Failed()) return "start-up step " + engine->Failure();
  if (!engine->IsInited()) return std::nullopt;
  auto state = Vornic::UI::UIModule::Instance()._GetUIState(std::string(kFirstWindow));
  if (state && !state->loadError.empty()) return "the first " + state->loadError;
  return std::nullopt;
}

engine::Task Game_quen::OnBeforeInit() {
  // The splash customisation plugs in here.
  co_return;
}

engine::Task Game_quen::OnGameStart() {
  log::Info(kOpenLoginLine);
  Vornic::UI::UIModule::Instance().OpenWindow(std::string(kFirstWindow), Vornic::UI::TextArgs({"Launch"}));
  // The collection pass: resources nobody holds any more are let go.
  engine::BuiltinResources::UnloadUnused();
  co_await engine::NextFrame{};
}

}  // namespace quen
