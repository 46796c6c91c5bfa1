// The root controller: the application-wide events scripts subscribe to (back key, test key, shake,
// background/foreground, resize, network and configuration events), the frame rate, and the road by
// which native code sends a plain message (a command and a parameter) to the scripts.
//
// Default download addresses come from the framework settings "Quen.Net"/"ConfigServer" and
// "Quen.Net"/"ResourceServer" (default kDefaultServer for both), with the fixed file paths after them.
#pragma once

#include <string>
#include "platform/core/runtime.h"

#include "platform/core/object.h"
#include "platform/lua/call.h"
#include "platform/lua/callback.h"

namespace quen {

class MainController : public engine::Behaviour {
  QUEN_REFLECT(MainController)
 public:
  static constexpr float minDesignScale = 0.7f;
  static constexpr std::string_view kDefaultServer = "http://127.0.0.1:8800";
  // The vertical change per frame that counts as a swing, the swings of a shake, and its time limit.
  static constexpr double kSwingThreshold = 0.8;
  static constexpr int kSwingsPerShake = 8;
  static constexpr float kShakeSeconds = 3;

  static MainController* Instance() { return instance_; }

  MainController();
  ~MainController() override;

  // The Lua global "MainController" through its one-operation interface; unbound until initLuaMono.
  lua::LuaInterface iController;
  lua::LuaRef luaEnv;

  lua::Event BackKeyEvent, TestKeyEvent, TestRollEvent, EnterForegroundEvent, EnterBackgroundEvent, ResizeWindowEvent,
      NetWorkNotReachableEvent, NetServerConfigLoadEvent, NetGameConfigLoadEvent, NetCollectionConfigLoadEvent;

  std::string GameConfigFilePath, CollectionConfigFilePath, ServerConfigFilePath, ConfigFileBasePath;
  std::string ConfigDownloadUrl, GameConfigDownloadUrl, CollectionConfigDownloadUrl;

  bool isTestBuild = false;
  bool isQuen = false;
  bool isLowSpecPhone = false;
  engine::Component* MainCamera = nullptr;

  float rollTime = -1;
  int32_t rollCount = 0;
  float rollOld_y = 0, rollNew_y = 0;
  int32_t NewNetWorkStatus = 0, OldNetWorkStatus = 0;
  int32_t lastScreenWidth = 0, lastScreenHeight = 0;
  int32_t scaleWidth = 0, scaleHeight = 0;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnApplicationPause(bool paused) override;

  void initLuaMono();
  void DispatchEventToLua(const std::string& cmd, const std::string& para);
  void SetGameSpeed(float GameSpeed);
  static void QuitGame();
  void SetConfigDownloadUrl(const std::string& url) { ConfigDownloadUrl = url; }
  void SetGameConfigDownloadUrl(const std::string& url) { GameConfigDownloadUrl = url; }
  void SetCollectionConfigDownloadUrl(const std::string& url) { CollectionConfigDownloadUrl = url; }
  // Network configuration: each download is its own task on the controller (see LoadNetConfigSetting).
  void DownLoadConfig(const std::string& url, const std::string& localPath);
  void DownLoadGameConfig(const std::string& path) { DownLoadConfig(path, ""); }
  engine::Task LoadNetConfigSetting(std::string path, std::string localPath);
  // Starts a once-a-second reachability watcher for the life of the controller; each call adds one.
  void openNetChecker();
  engine::Task RefreshNetStatus();
  // Reachability codes: 0 none, 1 local network (Wi-Fi), 2 carrier data.
  static int32_t ReachabilityCode();
  // The current UTC time as 100-nanosecond ticks since 0001-01-01: the cache-busting suffix.
  static int64_t UtcTicks();
  void openBugly() {}
  void OnApplicationExit() {}
  static void DataSave() {}
  void checkTestRoll();

 private:
  static inline engine::RunLocal<MainController*> instance_{nullptr};
};

}  // namespace quen
