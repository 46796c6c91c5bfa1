// What `quen run` and `quen exec` add around their frames for a script developer. It hangs on the
// world's frame hooks and on nothing of the frame loop itself, so it serves any loop (headless or
// in a window):
//  - an uncaught script error (in any script, task, coroutine or callback) ends the run with
//    status 1 once it is logged; --keep-going logs it and runs on;
//  - --timeout SECONDS of wall-clock time ends the run with status 3;
//  - `quen run --scripts SRC` runs readable scripts from SRC, and --watch reloads them as they
//    change;
//  - --console runs Lua read from standard input between frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace CLI {
class App;
}
namespace quen::dev {
class LuaConsole;
class ScriptWatcher;
}

namespace quen::cli {

inline constexpr int kExitTimeout = 3;

struct DevOptions {
  bool keep_going = false;
  double timeout = 0;   // wall-clock seconds; 0: none
  std::string scripts;  // readable script folder (run)
  bool watch = false;   // (run)
  bool console = false;
  bool fast = false;      // run: the virtual clock instead of the real one
  bool realtime = false;  // exec: the real clock instead of the virtual one
};

enum class DevCommand { Run, Exec };
void AddDevOptions(CLI::App& app, DevOptions& o, DevCommand command);

class DevSession {
 public:
  // Applies the options to the current run (after its settings are read, before its scripts
  // run). When they cannot apply, ok() is false and one line has said why.
  DevSession(const DevOptions& o, const char* command);
  ~DevSession();
  DevSession(const DevSession&) = delete;
  DevSession& operator=(const DevSession&) = delete;
  bool ok() const { return ok_; }

  // The run's exit status once its frames have ended: 3 after the timeout; `status` when it is
  // not 0; 1 after an uncaught script error unless keep_going; else 0.
  int Finish(int status);

 private:
  void StartWatchdog();
  void StopWatchdog();

  DevOptions o_;
  std::string command_;
  bool ok_ = true;
  int hook_ = 0;
  int64_t errors_ = 0;
  std::unique_ptr<dev::ScriptWatcher> watcher_;
  std::unique_ptr<dev::LuaConsole> console_;
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::atomic<bool> timed_out_{false};
};

}  // namespace quen::cli
