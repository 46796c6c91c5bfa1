#include "services/screen_shot_manager.h"

#include <filesystem>

#include <fmt/format.h>

#include "app/script_utils.h"
#include "platform/activity/activity.h"
#include "platform/base/files.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/graphics/graphics_backend.h"

namespace quen {

namespace fs = std::filesystem;

void ScreenShotManager::Awake() { Instance = this; }

void ScreenShotManager::OnDestroy() {
  if (Instance == this) Instance = nullptr;
}

std::string ScreenShotManager::FileNameFor(const std::tm& t) {
  return fmt::format("screenshot{}{}{}{}.png", t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

bool ScreenShotManager::SavePng(const std::string& fullPath) {
  std::string error;
  auto png = engine::CaptureFramePng(3, &error);
  if (png.empty() || !WriteFileAtomically(fullPath, png, &error)) {
    log::Errorf("screenshot {}: {}", fullPath, error);
    return false;
  }
  return true;
}

void ScreenShotManager::getScreenShot() { StartTask(PlainCapture()); }

engine::Task ScreenShotManager::PlainCapture() {
  co_await engine::WaitForEndOfFrame{};
  SavePng(engine::Application::persistentDataPath() + "/" + kPlainFile);
}

void ScreenShotManager::getScreenShot2() { StartTask(TimestampedCapture()); }

engine::Task ScreenShotManager::getTexture2d() { return TimestampedCapture(); }

engine::Task ScreenShotManager::TimestampedCapture() {
  co_await engine::WaitForEndOfFrame{};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string name = FileNameFor(local);
  std::string folder = engine::Application::persistentDataPath();
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::string full = folder + "/" + name;
  log::Info("路径：" + full);
  if (!SavePng(full)) co_return;
  try {
    platform::MainActivity::Current().savePng(full, name);
  } catch (const std::exception& e) {
    log::Error(e.what());
    co_return;
  }
  if (NativeToLua* bridge = NativeToLua::getInstance())
    bridge->dispatchMessage(kCompletedEvent);
  else
    log::Warningf("screenshot {}: no NativeToLua in the scene to tell the scripts", full);
}

bool ScreenShotManager::requestPermission() { return platform::MainActivity::Current().requestPermission(); }

}  // namespace quen
