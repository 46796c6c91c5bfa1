#include "app/main_controller.h"

#include <cmath>

#include "lua/lua_module.h"
#include "platform/engine/application.h"
#include "platform/engine/world.h"
#include "platform/framework/config.h"

namespace quen {
namespace {

std::string ServerSetting(const char* key) {
  return framework::Config::Global().GetString("Quen.Net", key, MainController::kDefaultServer);
}

}  // namespace

MainController::MainController() {
  ConfigDownloadUrl = ServerSetting("ConfigServer") + "/config.json";
  GameConfigDownloadUrl = ServerSetting("ResourceServer") + "/CasinoGameConfigData.json";
  CollectionConfigDownloadUrl = ServerSetting("ResourceServer") + "/CasinoCollectionConfigData.json";
  rollTime = -1;
  instance_ = this;
}

MainController::~MainController() {
  if (instance_ == this) instance_ = nullptr;
}

void MainController::Awake() {
  engine::Application::SetRunInBackground(true);
  engine::Application::SetSleepTimeout(engine::SleepTimeout::NeverSleep);
}

void MainController::Start() {
  lastScreenWidth = engine::Screen::width();
  lastScreenHeight = engine::Screen::height();
  engine::Application::SetTargetFrameRate(60);
  const std::string data = engine::Application::persistentDataPath();
  ServerConfigFilePath = data + "/config.json";
  GameConfigFilePath = data + "/CasinoGameConfigData.json";
  CollectionConfigFilePath = data + "/CasinoCollectionConfigData.json";
  ConfigFileBasePath = data + "/";
}

void MainController::Update() {
  using engine::Input;
  using engine::KeyCode;
  if (Input::GetKeyDown(KeyCode::Escape))
    BackKeyEvent();
  else if (Input::GetKeyDown(KeyCode::T))
    TestKeyEvent();
  checkTestRoll();
  int w = engine::Screen::width(), h = engine::Screen::height();
  if (w != lastScreenWidth || h != lastScreenHeight) {
    lastScreenWidth = w;
    lastScreenHeight = h;
    ResizeWindowEvent();
  }
}

void MainController::checkTestRoll() {
  rollNew_y = engine::Input::acceleration().y;
  if (rollTime >= 0) rollTime += static_cast<float>(engine::Time::deltaTime);
  if (std::abs(static_cast<double>(rollNew_y) - static_cast<double>(rollOld_y)) > kSwingThreshold) {
    if (rollTime < 0) rollTime = 0;
    ++rollCount;
    if (rollCount >= kSwingsPerShake) {
      TestRollEvent();
      rollTime = -1;
      rollCount = 0;
      rollOld_y = rollNew_y;
      return;
    }
  }
  if (rollTime > kShakeSeconds) {
    rollTime = -1;
    rollCount = 0;
  }
  rollOld_y = rollNew_y;
}

void MainController::OnApplicationPause(bool paused) {
  engine::Application::SetTargetFrameRate(paused ? 1 : 60);
  if (paused)
    EnterBackgroundEvent();
  else
    EnterForegroundEvent();
}

void MainController::initLuaMono() {
  auto module = Vornkit::LuaModule::Instance();
  if (!module) return;
  luaEnv = module->ENV();
  iController = lua::LuaInterface::BindGlobal("MainController");
}

void MainController::DispatchEventToLua(const std::string& cmd, const std::string& para) {
  if (!iController.bound()) return;
  lua::LuaRef message = lua::TableBuilder().Set("cmd", cmd).Set("para", para);
  iController.Invoke("OnNativeMessage", message);
}

void MainController::SetGameSpeed(float GameSpeed) {
  // The tweening library keeps no clock of its own here: it follows the engine's time scale.
  engine::Time::timeScale = GameSpeed;
}

void MainController::QuitGame() { engine::Application::Quit(); }

}  // namespace quen
