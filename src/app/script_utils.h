// Small native services for the scripts: device and application facts, a named-message event, a
// per-frame event, waiting on native tasks from Lua, the main-thread callback pump for worker
// threads, translation holders, template loading and the loading spinner.
#pragma once

#include <functional>
#include "platform/core/runtime.h"
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/object.h"
#include "platform/lua/callback.h"

namespace quen {

// Device facts come from the app's activity layer; here it reads the machine id.
namespace activity {
// An identifier of this machine for this application: a hash of the machine id and the app id,
// so the raw machine id never leaves the process. Stable across runs.
std::string GetUDID();
}  // namespace activity

struct GameUtil_quen {
  static const engine::TypeInfo& StaticType();
  static std::string GetDeviceId();
  static std::string GetPlatform() { return "Android"; }
  static bool IsEditor() { return false; }
  static bool IsDebugBuild();
  static std::string GetVersion();
  static std::string GetAppId();
  static std::string GetLocalPath();
  static void OpenURL(const std::string& url);
  static void MailToUs(const std::string& address, const std::string& subject);
  static bool CheckIsQuen() { return true; }
  static void Vibrate();
  static void Copy(const std::string& content);
  // What Copy put on the clipboard last (headless runs have no system clipboard).
  static std::string ClipboardText();
  static bool requestTrackingAuthorizationiOS() { return true; }
  static void buglySetUserId(const std::string&) {}
  static void OpenLogPrint();
  // 47 (ETC2 RGBA8) without ASTC 4×4 support (setting "Quen.Device"/"SupportsASTC", default off);
  // else 51 (ASTC 8×8) on a low-spec phone, 48 (ASTC 4×4) otherwise.
  static int getTextureFormat();
  // AppsFlyer in-app events, every value a string: eventName with "value" = value, or with
  // "level" = level (a number is given as its text).
  static void SendAFEvent(const std::string& eventName, const std::string& value);
  static void SendAFLevelEvent(const std::string& eventName, const std::string& level);
  static void SendAFLevelNumber(const std::string& eventName, int64_t level);

  // Cache maintenance (cache_maintenance.h).
  static void DeleteDownloadGameRes();
  // Deletes every file directly in "/Promotion" whose name is not in the list.
  static void DeletePromotionCache(const std::vector<std::string>& promotionList);
  static void DeleteEventCache(const std::vector<std::string>& eventList);
  // Raises an error (after the skins before it) when a "last_enter_time_" setting is not a whole number.
  static void DeleteSlotSkinCache();
};

class NativeToLua : public engine::Behaviour {
  QUEN_REFLECT(NativeToLua)
 public:
  lua::Event UEvent;
  std::string eventName;
  static NativeToLua* getInstance();
  void Start() override;
  void dispatchMessage(const std::string& name);
  const std::string& GetEventName() const { return eventName; }
  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pMainObject, m_pContainer;
};

class UpdateObject_quen : public engine::Behaviour {
  QUEN_REFLECT(UpdateObject_quen)
 public:
  lua::Event UpdateEvent;
  static UpdateObject_quen* getInstance();
  void Awake() override;
  void Update() override { UpdateEvent(); }
  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pMainObject, m_pContainer;
};

class TaskRunner_quen : public engine::Behaviour {
  QUEN_REFLECT(TaskRunner_quen)
 public:
  // Runs `to_yield` as a nested task, then calls `callback`.
  void YieldAndCallback(engine::Task to_yield, std::function<void()> callback);
  // Waits until `done` is true (checked once per frame), then calls `callback`.
  void YieldUntil(std::function<bool()> done, std::function<void()> callback);
};

}  // namespace quen

namespace Vornic {

class VnAsyncManager : public quen::engine::Behaviour {
  QUEN_REFLECT(VnAsyncManager)
 public:
  // Null while the application quits; otherwise the live manager, made on first use on a new
  // object "[AsyncManager]" that survives scene changes.
  static VnAsyncManager* Instance();
  ~VnAsyncManager() override;

  // Any thread: queue a callback for the main thread's next frame.
  void QueueOnMainThread(std::function<void()> callback);
  // Worker threads are registered here so they can be stopped with the manager. They must poll
  // their stop token.
  void RegisterThread(std::jthread thread);
  void StopAllThreads();
  size_t PendingCallbacks() const;

  void Update() override;
  void OnDestroy() override { StopAllThreads(); }

 private:
  mutable std::mutex mutex_;  // the queue is fed from worker threads
  std::vector<std::function<void()>> _mainThreadCallbacks;
  std::vector<std::jthread> _threads;
  static inline quen::engine::RunLocal<std::weak_ptr<quen::engine::Reflected>> _instance;
};

// The framework's asynchronous utility: `work` runs on a worker thread, `done` with its result on
// the main thread through the manager's queue.
template <class R>
bool RunAsync(std::function<R(std::stop_token)> work, std::function<void(R)> done) {
  VnAsyncManager* manager = VnAsyncManager::Instance();
  if (!manager) return false;
  std::weak_ptr<quen::engine::Reflected> weak = manager->weak_from_this();
  manager->RegisterThread(std::jthread([work = std::move(work), done = std::move(done), weak](std::stop_token stop) {
    R result = work(stop);
    if (stop.stop_requested()) return;
    if (auto m = weak.lock(); m && !m->IsDestroyed())
      static_cast<VnAsyncManager*>(m.get())->QueueOnMainThread([done, result] { done(result); });
  }));
  return true;
}

}  // namespace Vornic

namespace Vornkit {

class I18N : public quen::engine::Reflected {
  QUEN_REFLECT(I18N)
 public:
  I18N() = default;
  I18N(std::string translated, std::string origin) : Translated(std::move(translated)), Origin(std::move(origin)) {}
  explicit I18N(std::string origin) : Translated(Str(origin)), Origin(std::move(origin)) {}
  std::string Translated, Origin;
  const std::string& ToString() const { return Translated; }
  operator const std::string&() const { return Translated; }
  // The translation module's text for `str`; `str` itself when it has none.
  static std::string Str(const std::string& str);
  // The translation module's table (origin → translation).
  static void SetTranslation(const std::string& origin, const std::string& translated);
  static void ClearTranslations();
};

}  // namespace Vornkit

class I18N : public Vornkit::I18N {
  QUEN_REFLECT(I18N)
 public:
  using Vornkit::I18N::I18N;
};

namespace quen {

struct TemplateLoader_quen {
  static const engine::TypeInfo& StaticType();
  // The template at `path` (through the name map) from the built-in resources, instanced; null
  // (logged) when there is none.
  static engine::GameObject* load(const std::string& path);
};

class LoadingImage_quen : public engine::Behaviour {
  QUEN_REFLECT(LoadingImage_quen)
 public:
  engine::GameObject* LoadingIcon = nullptr;
  static constexpr float kSecondsPerTurn = 2;
  void Start() override;
};

class ReLoadTableDemo_quen : public engine::Behaviour {
  QUEN_REFLECT(ReLoadTableDemo_quen)
 public:
  void LoadTable() {}
};

// The first scene's utility objects: NativeToLua, UpdateObject_quen and TaskRunner_quen.
void CreateScriptUtilityObjects();

}  // namespace quen
