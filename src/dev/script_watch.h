// Live reload for script developers (`quen run --watch`). The files the run's scripts were read
// from are looked at a few times a second; when one has changed and stays as it is for one more
// look (so a file caught mid-write is not taken), its script is loaded again and what uses it
// takes the new script:
//  - an open window re-binds at once: its old binding closes ("OnClose"), then the new script
//    binds and opens with the window's last open arguments;
//  - a window that is loaded but closed binds the new script at its next open;
//  - script components (LuaBehaviour, LuaUIViewBehaviour, CocosStateBehaviour) take a table from a
//    fresh run of the new script;
//  - any other script (the start script, a module others import) is only dropped from the import
//    cache: running code keeps what it holds, the next import runs the new one.
// Each reload is logged, saying what took the new script. A script that does not load (a syntax
// error, a file cut short, text that is not UTF-8, a deleted file) is reported and the old one
// keeps running; it is tried again when the file changes again.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quen::dev {

class ScriptWatcher {
 public:
  static constexpr std::chrono::milliseconds kDefaultInterval{25};
  explicit ScriptWatcher(std::chrono::milliseconds interval = kDefaultInterval) : interval_(interval) {}

  // Looks at the files once the interval has passed since the last look (call it every frame).
  // Returns how many scripts it reloaded.
  int Poll();
  // Looks now.
  int Check();

  struct Reload {
    std::string file;    // as the run read it
    std::string script;  // the name it runs under
    bool loaded = false;  // false: it did not load and the old script keeps running
    std::string error;
    int windows = 0;      // open windows re-bound
    int components = 0;   // components that took the new table
  };
  const std::vector<Reload>& reloads() const { return reloads_; }

 private:
  // What a file looks like from outside: enough to see it change, be replaced or go.
  struct Stamp {
    bool exists = false;
    int64_t mtime_ns = 0;
    int64_t size = 0;
    uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct Watched {
    Stamp read;                   // as the module last read it
    Stamp loaded;                 // the version running: as read, or as last reloaded
    std::optional<Stamp> seen;    // a change seen at the last look, not yet steady
    bool reported_gone = false;
  };
  static Stamp StampOf(const std::string& file);
  Reload ReloadScript(const std::string& file, const std::string& script);

  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_look_{};
  std::map<std::string, Watched> files_;
  std::vector<Reload> reloads_;
};

}  // namespace quen::dev
