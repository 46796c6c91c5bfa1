#include "app/vk_game.h"

#include "assets/texture_packer_loader.h"
#include "platform/core/prefs.h"
#include "platform/core/resources.h"
#include "platform/ui/ui_components.h"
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

namespace {
// A UI object's local position, its anchored position kept in step.
void SetLocalPosition(engine::Transform* t, engine::Vector3 p) {
  if (auto* rt = dynamic_cast<engine::RectTransform*>(t))
    rt->SetLocalPosition(p);
  else
    t->localPosition = p;
}
}  // namespace

engine::Task Game_quen::OnBeforeInit() {
  CustomizeSplash();
  co_return;
}

void Game_quen::CustomizeSplash() {
  // Every step that finds nothing ends here and leaves the splash as it was designed.
  engine::Transform* image_t = transform()->Find("Canvas/Image");
  auto* image = image_t ? image_t->gameObject()->GetComponent<engine::UI::Image>() : nullptr;
  if (!image) return;
  auto& prefs = engine::Prefs::Global();
  std::string path = prefs.GetString("WebLoadingImgNewPath", "");
  if (prefs.GetInt("AppOpendCount", 0) < 1 || path.empty()) return;
  TexturePackerLoader_quen* loader = TexturePackerLoader_quen::getInstance();
  auto sprite = loader ? loader->LoadSpriteFromDownloadPath(path, false) : nullptr;
  if (!sprite) return;
  image->sprite = sprite;
  image->SetNativeSize();
  SetLocalPosition(image_t, {0, 0, 0});
  if (auto* canvas = dynamic_cast<engine::RectTransform*>(transform()->Find("Canvas"))) {
    engine::Rect r = canvas->rect();
    float scale = r.width > kSplashWidth   ? r.width / kSplashWidth + 0.01f
                  : r.height > kSplashHeight ? r.height / kSplashHeight + 0.01f
                                             : 0.f;
    if (scale > 0) image_t->localScale = {scale, scale, 1};
  }
  engine::Transform* logo_t = transform()->Find("Canvas/Logo");
  if (!logo_t) return;
  SetLocalPosition(logo_t, {static_cast<float>(prefs.GetInt("WebLoadingLogoPosX", 0)),
                            static_cast<float>(prefs.GetInt("WebLoadingLogoPosY", 148)), 0});
  std::string logo_path = prefs.GetString("WebLoadingLogoNewPath", "");
  auto* logo = logo_path.empty() ? nullptr : logo_t->gameObject()->GetComponent<engine::UI::Image>();
  if (!logo) return;
  if (auto logo_sprite = loader->LoadSpriteFromDownloadPath(logo_path, false)) {
    logo->sprite = logo_sprite;
    logo->SetNativeSize();
  }
}

engine::Task Game_quen::OnGameStart() {
  log::Info(kOpenLoginLine);
  Vornic::UI::UIModule::Instance().OpenWindow(std::string(kFirstWindow), Vornic::UI::TextArgs({"Launch"}));
  // The collection pass: resources nobody holds any more are let go.
  engine::BuiltinResources::UnloadUnused();
  co_await engine::NextFrame{};
}

}  // namespace quen
