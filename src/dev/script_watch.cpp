#include "dev/script_watch.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "lua/asset_mapper.h"
#include "lua/lua_behaviour.h"
#include "lua/lua_module.h"
#include "platform/base/log.h"
#include "platform/core/world.h"
#include "ui/lua_ui_controller.h"
#include "ui/ui_module.h"

namespace quen::dev {
namespace {

using Vornkit::LuaModule;
using Vornkit::LuaScriptedBehaviour;
using Vornkit::LuaUIController;

struct Window {
  std::string name;
  LuaUIController* controller;
  bool open;
};

// The loaded Lua windows whose script is `script` (by its mapped name).
std::vector<Window> WindowsRunning(const std::string& script) {
  std::vector<Window> out;
  Vornic::UI::UIModule* ui = Vornic::UI::UIModule::Existing();
  if (!ui) return out;
  for (const std::string& name : ui->WindowNames()) {
    auto* controller = dynamic_cast<LuaUIController*>(ui->GetUIBase(name));
    if (!controller || controller->IsDestroyed()) continue;
    if (AssetMapper::getFilePath(controller->UILuaPath()) != script) continue;
    out.push_back({name, controller, ui->IsOpen(name)});
  }
  return out;
}

// The live script components bound to `script`, active or not.
std::vector<LuaScriptedBehaviour*> ComponentsRunning(const std::string& script) {
  std::vector<LuaScriptedBehaviour*> out;
  for (const auto& root : engine::World::Get().roots())
    for (auto* c : root->GetComponentsInChildren<LuaScriptedBehaviour>(true))
      if (!c->LuaPath.empty() && AssetMapper::getFilePath(c->LuaPath) == script) out.push_back(c);
  return out;
}

}  // namespace

ScriptWatcher::Stamp ScriptWatcher::StampOf(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino)};
}

int ScriptWatcher::Poll() {
  auto now = std::chrono::steady_clock::now();
  if (now - last_look_ < interval_) return 0;
  return Check();
}

int ScriptWatcher::Check() {
  last_look_ = std::chrono::steady_clock::now();
  // A copy: reloading reads scripts, which adds to the module's list.
  const std::map<std::string, LuaModule::ScriptFile> files = LuaModule::Instance()->ScriptFiles();
  int reloaded = 0;
  for (const auto& [file, read] : files) {
    const std::string& script = read.name;
    Stamp as_read{read.inode != 0, read.mtime_ns, read.size, read.inode};
    auto [it, first_sight] = files_.try_emplace(file);
    Watched& w = it->second;
    // The module read it again (a bind without the cache, a reload): that is the version running.
    if (first_sight || w.read != as_read) {
      w.read = as_read;
      w.loaded = as_read;
      w.seen.reset();
    }
    Stamp now = StampOf(file);
    if (now == w.loaded) {
      w.seen.reset();
      continue;
    }
    if (!now.exists) {
      if (!w.reported_gone)
        log::Warningf("[watch] {} is gone (deleted or moved away): script {} keeps running as it was loaded", file, script);
      w.reported_gone = true;
      w.loaded = now;  // its return is a change
      w.seen.reset();
      continue;
    }
    w.reported_gone = false;
    // Taken once it has looked the same twice: a file caught while its writer is still at it
    // has usually changed again by the next look.
    if (w.seen != now) {
      w.seen = now;
      continue;
    }
    w.loaded = now;
    w.seen.reset();
    reloads_.push_back(ReloadScript(file, script));
    reloaded += reloads_.back().loaded;
  }
  return reloaded;
}

ScriptWatcher::Reload ScriptWatcher::ReloadScript(const std::string& file, const std::string& script) {
  Reload r;
  r.file = file;
  r.script = script;
  LuaModule& module = *LuaModule::Instance();
  auto refuse = [&](const std::string& why) {
    r.error = why;
    log::Errorf("[watch] {} did not reload: {}; the script loaded before keeps running", file, why);
    return r;
  };
  try {
    module.CompileScript(script);
  } catch (const std::exception& e) {
    return refuse(e.what());
  }
  std::vector<Window> windows = WindowsRunning(script);
  std::vector<LuaScriptedBehaviour*> components = ComponentsRunning(script);
  // Whatever else holds it, the next import must run the new script: the cache keys by mapped
  // name (TryImport) and by the name as given (Import).
  module.ClearCache(AssetMapper::getSourcePath(script));
  if (windows.empty() && components.empty()) {
    module.ClearCache(script);
    r.loaded = true;
    log::Infof("[watch] reloaded {}: no window or script component runs it; the next import runs the new one", file);
    return r;
  }

  std::vector<std::string> took;
  if (!windows.empty()) {
    lua::LuaValue table;
    try {
      table = module.CallScript(script);
    } catch (const std::exception& e) {
      return refuse(e.what());
    }
    if (!table.isTable()) return refuse("it returns no table");
    // The old binding closes with the old script still in the cache; then the new one binds.
    for (const Window& w : windows)
      if (w.open) {
        try {
          w.controller->OnClose();
        } catch (const std::exception& e) {
          log::Errorf("[watch] window {}: closing its old binding failed: {}", w.name, e.what());
        }
      }
    module.ClearCache(script);
    if (LuaModule::CacheMode) module.PutCache(script, table);
    for (const Window& w : windows) {
      if (!w.open) continue;
      try {
        w.controller->OnOpen(w.controller->LastOnOpenArgs);
        ++r.windows;
      } catch (const std::exception& e) {
        log::Errorf("[watch] window {}: binding the new script failed: {}", w.name, e.what());
      }
    }
    int closed = static_cast<int>(windows.size()) - static_cast<int>(std::count_if(windows.begin(), windows.end(),
                                                                                    [](const Window& w) { return w.open; }));
    if (r.windows) took.push_back(fmt::format("{} open window(s) re-bound", r.windows));
    if (closed) took.push_back(fmt::format("{} closed window(s) bind it at their next open", closed));
  } else {
    module.ClearCache(script);
  }
  for (LuaScriptedBehaviour* c : components) {
    try {
      lua::LuaValue table = module.CallScript(c->LuaPath);
      if (!table.isTable()) throw std::runtime_error("it returns no table");
      c->TakeTable(std::move(table));
      ++r.components;
    } catch (const std::exception& e) {
      log::Errorf("[watch] {} on '{}' keeps its old table: {}", c->GetType().FullName(),
                  c->gameObject() ? c->gameObject()->name() : "?", e.what());
    }
  }
  if (r.components) took.push_back(fmt::format("{} script component(s) took the new table", r.components));
  r.loaded = true;
  std::string summary;
  for (const std::string& part : took) summary += (summary.empty() ? "" : ", ") + part;
  log::Infof("[watch] reloaded {}: {}", file, summary.empty() ? "nothing took it" : summary);
  return r;
}

}  // namespace quen::dev
