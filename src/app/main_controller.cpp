#include "app/main_controller.h"

#include "platform/core/failures.h"

#include <chrono>
#include <cmath>
#include <fstream>

#include "lua/lua_module.h"
#include "platform/core/application.h"
#include "platform/web/web_request.h"
#include "platform/core/world.h"
#include "platform/tween/tween.h"
#include "platform/base/config.h"
#include "platform/base/log.h"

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
  if (rollTime >= 0) rollTime += static_cast<float>(engine::Time::deltaTime());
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
  // Tweens follow their own scale over unscaled time, so the game speed is not applied twice.
  engine::Time::SetTimeScale(GameSpeed);
  engine::tween::SetTimeScale(GameSpeed);
}

void MainController::QuitGame() { engine::Application::Quit(); }

namespace {

// The game-server client lives in another subsystem; whether one exists is a question for the
// type registry and the scene, so this controller does not depend on it.
bool GameServerClientExists() {
  const engine::TypeInfo* type = engine::TypeRegistry::Global().FindByName("GameServiceClient_quen");
  if (!type) return false;
  for (const auto& root : engine::World::Get().roots())
    if (!root->IsDestroyed() && !root->GetComponentsInChildren(*type, true).empty()) return true;
  return false;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << text;
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int64_t MainController::UtcTicks() {
  // Ticks from 0001-01-01 to 1970-01-01.
  constexpr int64_t kEpochTicks = 621355968000000000;
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return kEpochTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
}

void MainController::DownLoadConfig(const std::string& url, const std::string& localPath) {
  StartTask(LoadNetConfigSetting(url, localPath));
}

engine::Task MainController::LoadNetConfigSetting(std::string path, std::string localPath) {
  auto request = engine::WebRequest::Get(path + "?nocache=" + std::to_string(UtcTicks()));
  co_await *request;
  // A failed download says nothing: the scripts time out on the missing event.
  if (request->error().empty()) {
    try {
      const std::string text = request->text();
      // The addresses are compared as they are now, not as they were when the download began.
      if (!localPath.empty()) {
        WriteText(ConfigFileBasePath + localPath, text);
        if (GameServerClientExists()) DispatchEventToLua("OnConfigDownloadCompleted", localPath);
      } else if (path == ConfigDownloadUrl) {
        WriteText(ServerConfigFilePath, text);
        NetServerConfigLoadEvent();
      } else if (path == GameConfigDownloadUrl) {
        WriteText(GameConfigFilePath, text);
        NetGameConfigLoadEvent();
      } else if (path == CollectionConfigDownloadUrl) {
        WriteText(CollectionConfigFilePath, text);
        NetCollectionConfigLoadEvent();
      }
    } catch (const std::exception& e) {
      std::string line = fmt::format("ConfigSetting error: {}", e.what());
      quen::log::Error(line);
      engine::UncaughtErrors::Note(e, line);  // a listener's script error
    }
  }
  request->Dispose();
}

int32_t MainController::ReachabilityCode() {
  switch (engine::Application::internetReachability()) {
    case engine::NetworkReachability::ReachableViaLocalAreaNetwork: return 1;
    case engine::NetworkReachability::ReachableViaCarrierDataNetwork: return 2;
    default: return 0;
  }
}

void MainController::openNetChecker() { StartTask(RefreshNetStatus()); }

engine::Task MainController::RefreshNetStatus() {
  // Each watcher keeps its own previous code, so two watchers each report a loss even when they
  // check in the same frame; the fields show the latest check.
  int32_t previous = 0;
  while (true) {
    co_await engine::WaitForSeconds{1};
    NewNetWorkStatus = ReachabilityCode();
    if (previous != 0 && NewNetWorkStatus == 0) NetWorkNotReachableEvent();
    previous = NewNetWorkStatus;
    OldNetWorkStatus = NewNetWorkStatus;
  }
}

}  // namespace quen
