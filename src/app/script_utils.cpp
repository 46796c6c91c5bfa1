#include "app/script_utils.h"

#include "platform/analytics/analytics.h"
#include "platform/core/runtime.h"

#include <fstream>
#include <map>

#include "app/main_controller.h"
#include "lua/asset_mapper.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/scene_loader.h"
#include "platform/core/failures.h"
#include "platform/core/world.h"
#include "platform/tween/tween.h"
#include "platform/base/config.h"
#include "platform/base/log.h"

namespace quen {

namespace {

// FNV-1a, 64 bits, from a chosen offset basis.
uint64_t Fnv1a(std::string_view text, uint64_t basis) {
  uint64_t h = basis;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The clipboard of a desktop without one to share: the run's own.
struct ClipboardText {
  std::string text;
};
std::string& Clipboard() { return engine::Runtime::Current().Service<ClipboardText>().text; }

template <class T>
T* FindOn(std::weak_ptr<engine::Reflected>& object, std::weak_ptr<engine::Reflected>& container) {
  return engine::FindRecordedComponent<T>(object, container);
}

}  // namespace

std::string activity::GetUDID() {
  std::string id = ReadFirstLine("/etc/machine-id");
  if (id.empty()) id = ReadFirstLine("/var/lib/dbus/machine-id");
  if (id.empty()) id = "no-machine-id";
  std::string keyed = "quen-device:" + engine::Application::identifier() + ":" + id;
  return fmt::format("{:016x}{:016x}", Fnv1a(keyed, 0xcbf29ce484222325ULL), Fnv1a(keyed, 0x84222325cbf29ce4ULL));
}

// ---------------------------------------------------------------- GameUtil_quen

std::string GameUtil_quen::GetDeviceId() { return activity::GetUDID(); }
bool GameUtil_quen::IsDebugBuild() { return engine::Application::isDevelopmentBuild(); }
std::string GameUtil_quen::GetVersion() { return engine::Application::version(); }
std::string GameUtil_quen::GetAppId() { return engine::Application::identifier(); }
std::string GameUtil_quen::GetLocalPath() { return engine::Application::persistentDataPath(); }
void GameUtil_quen::OpenURL(const std::string& url) { engine::Application::OpenURL(url); }

void GameUtil_quen::MailToUs(const std::string& address, const std::string& subject) {
  engine::Application::OpenURL("mailto:" + address + "?subject=" + subject);
}

void GameUtil_quen::Vibrate() { log::Debug("Vibrate"); }

void GameUtil_quen::Copy(const std::string& content) { Clipboard() = content; }
std::string GameUtil_quen::ClipboardText() { return Clipboard(); }

void GameUtil_quen::OpenLogPrint() { log::SetStderrEnabled(true); }

int GameUtil_quen::getTextureFormat() {
  if (!framework::Config::Global().GetBool("Quen.Device", "SupportsASTC", false)) return 47;
  MainController* root = MainController::Instance();
  return root && root->isLowSpecPhone ? 51 : 48;
}

void GameUtil_quen::SendAFEvent(const std::string& eventName, const std::string& value) {
  engine::analytics::AppsFlyer::Get().SendEvent(eventName, {{"value", value}});
}

void GameUtil_quen::SendAFLevelEvent(const std::string& eventName, const std::string& level) {
  engine::analytics::AppsFlyer::Get().SendEvent(eventName, {{"level", level}});
}

void GameUtil_quen::SendAFLevelNumber(const std::string& eventName, int64_t level) {
  SendAFLevelEvent(eventName, std::to_string(level));
}

// ---------------------------------------------------------------- NativeToLua, UpdateObject_quen

NativeToLua* NativeToLua::getInstance() { return FindOn<NativeToLua>(m_pMainObject, m_pContainer); }

void NativeToLua::Start() {
  m_pMainObject = gameObject()->weak_from_this();
  m_pContainer = std::weak_ptr<engine::Reflected>();
}

void NativeToLua::dispatchMessage(const std::string& name) {
  eventName = name;
  UEvent();
}

UpdateObject_quen* UpdateObject_quen::getInstance() { return FindOn<UpdateObject_quen>(m_pMainObject, m_pContainer); }

void UpdateObject_quen::Awake() {
  m_pMainObject = gameObject()->weak_from_this();
  m_pContainer = std::weak_ptr<engine::Reflected>();
}

// ---------------------------------------------------------------- TaskRunner_quen

void TaskRunner_quen::YieldAndCallback(engine::Task to_yield, std::function<void()> callback) {
  StartTask([](engine::Task inner, std::function<void()> cb) -> engine::Task {
    if (inner.valid())
      co_await inner;
    else
      co_await engine::NextFrame{};
    if (cb) cb();
  }(std::move(to_yield), std::move(callback)));
}

void TaskRunner_quen::YieldUntil(std::function<bool()> done, std::function<void()> callback) {
  StartTask([](std::function<bool()> until, std::function<void()> cb) -> engine::Task {
    // A named awaiter: g++ 12 destroys a braced temporary awaiter of a co_await twice.
    engine::WaitUntil wait{std::move(until)};
    co_await wait;
    if (cb) cb();
  }(std::move(done), std::move(callback)));
}

// ---------------------------------------------------------------- TemplateLoader_quen, LoadingImage_quen

engine::GameObject* TemplateLoader_quen::load(const std::string& path) {
  std::string mapped = AssetMapper::getFilePath(path);
  if (!engine::BuiltinResources::HasLoader<engine::ObjectTree>()) engine::RegisterTemplateLoader();
  std::shared_ptr<engine::ObjectTree> tree;
  try {
    tree = engine::BuiltinResources::Load<engine::ObjectTree>(mapped);
  } catch (const std::exception& e) {
    log::Errorf("Cannot load the template {}: {}", mapped, e.what());
    return nullptr;
  }
  if (!tree) {
    log::Errorf("No template {}", mapped);
    return nullptr;
  }
  return engine::Instantiate(*tree);
}

// One clockwise turn every kSecondsPerTurn, linear, forever, from an upright start.
void LoadingImage_quen::Start() {
  if (!LoadingIcon || LoadingIcon->IsDestroyed()) return;
  engine::Transform* t = LoadingIcon->transform();
  t->localRotation = engine::Quaternion();
  engine::tween::Kill(LoadingIcon);
  engine::tween::LocalRotate(t, {0, 0, -360}, kSecondsPerTurn, engine::tween::RotateMode::LocalAxisAdd)
      ->SetEase(engine::tween::Ease::Linear)
      .SetLoops(-1, engine::tween::LoopType::Restart);
}

}  // namespace quen

// ---------------------------------------------------------------- VnAsyncManager

namespace Vornic {

VnAsyncManager* VnAsyncManager::Instance() {
  if (quen::engine::Application::QuitRequested()) return nullptr;
  if (auto m = _instance.get().lock(); m && !m->IsDestroyed()) return static_cast<VnAsyncManager*>(m.get());
  auto* go = quen::engine::GameObject::Create("[AsyncManager]");
  go->SetDontDestroyOnLoad(true);
  auto* manager = go->AddComponent<VnAsyncManager>();
  _instance = manager->weak_from_this();
  return manager;
}

VnAsyncManager::~VnAsyncManager() { StopAllThreads(); }

void VnAsyncManager::QueueOnMainThread(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  _mainThreadCallbacks.push_back(std::move(callback));
}

void VnAsyncManager::RegisterThread(std::jthread thread) {
  std::lock_guard lock(mutex_);
  std::erase_if(_threads, [](const std::jthread& t) { return !t.joinable(); });
  _threads.push_back(std::move(thread));
}

void VnAsyncManager::StopAllThreads() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(_threads);
  }
  for (auto& t : threads) t.request_stop();
  // Joined outside the lock: a finishing worker may still queue its (now ignored) callback.
  threads.clear();
}

size_t VnAsyncManager::PendingCallbacks() const {
  std::lock_guard lock(mutex_);
  return _mainThreadCallbacks.size();
}

void VnAsyncManager::Update() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    callbacks.swap(_mainThreadCallbacks);
  }
  // A failing callback is logged; the rest of the frame's callbacks still run.
  for (auto& cb : callbacks) {
    quen::engine::UncaughtErrors::Guard([] { return "[VnAsyncManager] main-thread callback"; }, cb);
  }
}

}  // namespace Vornic

// ---------------------------------------------------------------- I18N

namespace Vornkit {
namespace {
struct TranslationTable {
  std::map<std::string, std::string> entries;
};
std::map<std::string, std::string>& Translations() { return quen::engine::Runtime::Current().Service<TranslationTable>().entries; }
}  // namespace

std::string I18N::Str(const std::string& str) {
  auto it = Translations().find(str);
  return it == Translations().end() ? str : it->second;
}
void I18N::SetTranslation(const std::string& origin, const std::string& translated) { Translations()[origin] = translated; }
void I18N::ClearTranslations() { Translations().clear(); }

}  // namespace Vornkit
