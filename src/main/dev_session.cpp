#include "main/dev_session.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "dev/console.h"
#include "dev/script_watch.h"
#include "lua/lua_module.h"
#include "platform/base/command_line.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/failures.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"

namespace quen::cli {

namespace fs = std::filesystem;

// The wall clock a run may be given: a day.
constexpr double kLongestTimeout = 86400;
// How long a frame may go on past the timeout before the run is ended from outside it.
constexpr auto kTimeoutGrace = std::chrono::seconds(2);

void AddDevOptions(CLI::App& app, DevOptions& o, DevCommand command) {
  namespace cl = command_line;
  if (command == DevCommand::Run) {
    app.add_flag("--fast", o.fast,
                 "run on the virtual clock, frames back to back, for deterministic runs (default: the real clock, "
                 "paced to the target frame rate)");
    app.add_option("--scripts", o.scripts,
                   "run readable scripts from this folder (laid out as the name map's source, e.g. SRC/<LuaPath>/"
                   "Init.lua) in place of the packed ones: no renaming, no scrambling")
        ->check(cl::ExistingFolder());
    app.add_flag("--watch", o.watch,
                 "reload a script when its file changes: an open window re-binds at once, a script component takes "
                 "the new table; a script that does not load is reported and the old one keeps running");
  } else {
    app.add_flag("--realtime", o.realtime,
                 "run on the real clock, paced to the target frame rate (default: the virtual clock, frames back "
                 "to back)");
  }
  app.add_flag("--keep-going", o.keep_going,
               "log an uncaught script error and run on (default: the run ends with status 1 after logging it)");
  app.add_option("--timeout", o.timeout, "end the run with status 3 after this many seconds of wall-clock time")
      ->check(cl::Number(0, kLongestTimeout, true));
  app.add_flag("--console", o.console,
               "run Lua lines read from standard input between frames, printing their results and errors");
}

DevSession::DevSession(const DevOptions& o, const char* command) : o_(o), command_(command) {
  engine::World& world = engine::World::Get();
  if (!o_.scripts.empty()) {
    std::string lua_path = framework::Config::Global().GetString("Vornkit.Lua", "LuaPath", Vornkit::LuaModule::kDefaultLuaPath);
    std::error_code ec;
    if (!fs::is_directory(fs::path(o_.scripts) / lua_path, ec)) {
      std::fprintf(stderr,
                   "quen %s: --scripts: %s holds no folder %s (the scripts' folder, [Vornkit.Lua] LuaPath) "
                   "(--help lists the options)\n",
                   command, o_.scripts.c_str(), lua_path.c_str());
      ok_ = false;
      return;
    }
    Vornkit::LuaModule::SourceFolder = o_.scripts;
    log::Infof("quen {}: readable scripts from {}/{}, in place of the packed ones", command, o_.scripts, lua_path);
  }
  engine::UncaughtErrors& uncaught = engine::Runtime::Current().Service<engine::UncaughtErrors>();
  uncaught.listener = [this](const engine::ScriptError&) {
    ++errors_;
    if (!o_.keep_going) engine::World::Get().RequestQuit();
  };
  if (o_.watch) watcher_ = std::make_unique<dev::ScriptWatcher>();
  if (o_.console) console_ = std::make_unique<dev::LuaConsole>(STDIN_FILENO);
  if (o_.timeout > 0) StartWatchdog();
  hook_ = world.AddFrameStartHook([this] {
    if (timed_out_) engine::World::Get().RequestQuit();
    if (watcher_) watcher_->Poll();
    if (console_) console_->Poll();
  });
}

DevSession::~DevSession() {
  StopWatchdog();
  if (engine::Runtime::CurrentOrNull()) {
    if (hook_) engine::World::Get().RemoveHook(hook_);
    if (auto* uncaught = engine::Runtime::Current().FindService<engine::UncaughtErrors>()) uncaught->listener = nullptr;
  }
}

void DevSession::StartWatchdog() {
  auto limit = std::chrono::duration<double>(o_.timeout);
  watchdog_ = std::thread([this, limit] {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, limit, [this] { return finished_; })) return;
    timed_out_ = true;
    // Seen at the next frame's start; a frame that never ends (a script in an endless loop) is
    // ended from here once the grace has passed, with what the run would have said.
    if (wake_.wait_for(lock, kTimeoutGrace, [this] { return finished_; })) return;
    std::fprintf(stderr, "quen %s: --timeout: %g s of wall-clock time passed, and the frame under way did not end "
                 "(a script that never returns?)\n", command_.c_str(), o_.timeout);
    std::fflush(stderr);
    ::_exit(kExitTimeout);
  });
}

void DevSession::StopWatchdog() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

int DevSession::Finish(int status) {
  StopWatchdog();
  if (timed_out_) {
    std::fprintf(stderr, "quen %s: --timeout: %g s of wall-clock time passed before the run ended\n", command_.c_str(),
                 o_.timeout);
    return kExitTimeout;
  }
  if (status != 0) return status;
  if (errors_ == 0) return 0;
  const std::string& first = engine::Runtime::Current().Service<engine::UncaughtErrors>().first();
  std::string headline = first.substr(0, first.find('\n'));
  if (o_.keep_going) {
    log::Warningf("quen {}: {} uncaught script error(s), the first: {}", command_, errors_, headline);
    return 0;
  }
  std::fprintf(stderr, "quen %s: ended by an uncaught script error (--keep-going runs on): %s\n", command_.c_str(),
               headline.c_str());
  return 1;
}

}  // namespace quen::cli
