// The frame loop of the commands that run a scene, with their screenshots.
#include <cstdio>
#include <map>
#include <set>

#include "main/commands.h"
#include "platform/base/files.h"
#include "platform/base/log.h"
#include "platform/core/world.h"
#include "platform/graphics/graphics_backend.h"
#include "ui/ui_module.h"

namespace quen::cli {
namespace {

bool WriteShot(const std::string& path, const char* command, const std::string& what) {
  std::string error;
  auto png = engine::CaptureFramePng(4, &error);
  if (png.empty() || !WriteFileAtomically(path, png, &error)) {
    std::fprintf(stderr, "quen %s: screenshot %s: %s\n", command, path.c_str(), error.c_str());
    return false;
  }
  std::printf("screenshot of %s: %s\n", what.c_str(), path.c_str());
  std::fflush(stdout);
  return true;
}

// The windows open now that were not when `open` was taken, in the module's order; `open`
// becomes the windows open now.
std::vector<std::string> NewlyOpen(std::set<std::string>& open) {
  auto& ui = Vornic::UI::UIModule::Instance();
  std::set<std::string> open_now;
  std::vector<std::string> opened;
  for (const auto& name : ui.WindowNames()) {
    if (!ui.IsOpen(name)) continue;
    open_now.insert(name);
    if (!open.count(name)) opened.push_back(name);
  }
  open = std::move(open_now);
  return opened;
}

}  // namespace

bool RunFrames(const RunOptions& o, const char* command, RunObserved* seen) {
  auto& world = engine::World::Get();
  bool ok = true;
  int hook = 0, watch = 0;
  std::set<std::string> seen_open;
  if (seen) {
    // Each frame, after the scripts' updates: every window that opened in it.
    watch = world.AddAfterUpdateHook([&] {
      for (const auto& name : NewlyOpen(seen_open)) seen->windows_opened.push_back(name);
    });
  }
  std::set<std::string> open_before;
  std::map<std::string, int> taken;
  if (!o.screenshot_dir.empty()) {
    // After the frame is drawn: every window that opened in it.
    hook = world.AddRenderHook([&] {
      for (const auto& name : NewlyOpen(open_before)) {
        int n = ++taken[name];
        std::string file = o.screenshot_dir + "/" + name + (n > 1 ? "-" + std::to_string(n) : "") + ".png";
        ok = WriteShot(file, command, "window " + name) && ok;
      }
    });
  }
  int64_t frames = world.Run(o.frames);
  if (hook) world.RemoveHook(hook);
  if (watch) world.RemoveHook(watch);
  if (seen) {
    seen->frames = frames;
    seen->quit = o.frames == 0 || frames < o.frames;
  }
  log::Infof("quen {}: {} frames, {:.2f} s of game time", command, frames, engine::Time::time());
  if (!o.screenshot.empty()) ok = WriteShot(o.screenshot, command, "the last frame") && ok;
  return ok;
}

bool WriteRunReport(const std::string& file, const char* command, int status, const RunObserved& seen,
                    const std::function<void(JsonWriter&)>& more) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  w.Key("status");
  w.Int(status);
  w.Key("frames");
  w.Int64(seen.frames);
  w.Key("quit");
  w.Bool(seen.quit);
  w.Key("windowsOpened");
  w.StartArray();
  for (const auto& name : seen.windows_opened) w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
  w.EndArray();
  if (more) more(w);
  w.EndObject();
  std::string error;
  if (!WriteFileAtomically(file, std::string(buffer.GetString()) + "\n", &error)) {
    std::fprintf(stderr, "quen %s: cannot write %s: %s\n", command, file.c_str(), error.c_str());
    return false;
  }
  return true;
}

}  // namespace quen::cli
