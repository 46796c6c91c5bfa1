// The app's entry. VkGame is the framework's abstract entry of the Lua/UI layer: when it is created
// it keeps its scene object across scene changes, takes the Lua module (creating the one Lua
// environment) and hands the application engine itself and the module list. Game_quen supplies the
// two start-up steps: the splash customisation and the opening of the first window.
#pragma once

#include <memory>
#include "platform/core/runtime.h"
#include <optional>
#include <string>
#include <vector>

#include "lua/lua_module.h"
#include "platform/core/object.h"
#include "platform/framework/app_engine.h"

namespace quen {

class VkGame : public engine::Behaviour, public framework::IAppEntry {
  QUEN_REFLECT(VkGame)
 public:
  static VkGame* Instance() { return instance_; }
  ~VkGame() override;

  std::shared_ptr<Vornkit::LuaModule> LuaModule() const { return lua_module_; }
  const std::shared_ptr<framework::AppEngine>& AppEngine() const { return app_engine_; }

  // The modules the engine initialises: exactly the Lua module.
  virtual std::vector<std::shared_ptr<framework::IVnModule>> CreateModules();
  void Awake() override;

 private:
  static inline engine::RunLocal<VkGame*> instance_{nullptr};
  std::shared_ptr<Vornkit::LuaModule> lua_module_;
  std::shared_ptr<framework::AppEngine> app_engine_;
};

class Game_quen : public VkGame {
  QUEN_REFLECT(Game_quen)
 public:
  static constexpr std::string_view kOpenLoginLine =
      "======================================= Open Window 'Login' =================================";
  static constexpr std::string_view kFirstWindow = "LoginScene_quen";

  // The splash's design size in canvas units.
  static constexpr float kSplashWidth = 1334, kSplashHeight = 750;

  // The splash customisation: downloaded art named in the settings store replaces the built-in
  // splash picture and logo of "Canvas/Image" and "Canvas/Logo" (from the second start on).
  engine::Task OnBeforeInit() override;
  void CustomizeSplash();
  engine::Task OnGameStart() override;
  void SetAdvertiserTrackingEnabled(const std::string& isEnalbed) {}

  // Why the start sequence failed, or nothing (also while it is still under way): a step of the
  // application engine failed, or the first window did not load.
  std::optional<std::string> StartFailure() const;
};

struct VornkitInfo {
  static const engine::TypeInfo& StaticType();
  static inline engine::RunLocal<std::string> Version{std::string("0.11.*")};
};


}  // namespace quen
