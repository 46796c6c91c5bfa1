// A run with every service type declared, a Lua environment, built-in resources in the test's
// folder, and notifications going to the log (tests that need the desktop start their own bus).
#pragma once

#include <string>

#include "lua/lua_module.h"
#include "platform/base/config.h"
#include "platform/core/resources.h"
#include "platform/core/world.h"
#include "platform/notifications/local_notifications.h"
#include "platform/notifications/log/log_presenter.h"
#include "services/services_types.h"
#include "tests/support/lua_eval.h"
#include "tests/support/run_fixture.h"
#include "tests/support/temp_dir.h"

namespace quen::test {

class ServicesTest : public RunFixture {
 protected:
  ServicesTest() : RunFixture(&ServicesTypes) { SetUpRun(); }

  // A new process over the same files.
  void Restart() {
    RestartRun();
    SetUpRun();
  }
  // What each run of a test gets; a test adds its own settings after it.
  void SetUpRun() {
    engine::BuiltinResources::SetRoot(run_dir_ / "res");
    using namespace engine::notifications;
    presenter_ = std::make_shared<LogPresenter>();
    LocalNotifications::Install(std::make_shared<LocalNotifications>(presenter_));
  }

  static void Frames(int n) {
    for (int i = 0; i < n; ++i) engine::World::Get().RunFrame();
  }
  static void Set(const char* section, const char* key, const std::string& value) {
    framework::Config::Global().Set(section, key, value);
  }
  // Runs Lua and returns its first result as text (tostring).
  static std::string Eval(const std::string& code) {
    (void)Vornkit::LuaModule::Instance();  // the managers take the environment from the module
    return EvalLua(code);
  }

  std::shared_ptr<engine::notifications::LogPresenter> presenter_;
};

}  // namespace quen::test
