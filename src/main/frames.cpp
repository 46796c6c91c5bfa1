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

}  // namespace

bool RunFrames(const RunOptions& o, const char* command) {
  auto& world = engine::World::Get();
  bool ok = true;
  int hook = 0;
  std::set<std::string> open_before;
  std::map<std::string, int> taken;
  if (!o.screenshot_dir.empty()) {
    // After the frame is drawn: every window that opened in it.
    hook = world.AddRenderHook([&] {
      auto& ui = Vornic::UI::UIModule::Instance();
      std::set<std::string> open_now;
      for (const auto& name : ui.WindowNames()) {
        if (!ui.IsOpen(name)) continue;
        open_now.insert(name);
        if (open_before.count(name)) continue;
        int n = ++taken[name];
        std::string file = o.screenshot_dir + "/" + name + (n > 1 ? "-" + std::to_string(n) : "") + ".png";
        ok = WriteShot(file, command, "window " + name) && ok;
      }
      open_before = std::move(open_now);
    });
  }
  int64_t frames = world.Run(o.frames);
  if (hook) world.RemoveHook(hook);
  log::Infof("quen {}: {} frames, {:.2f} s of game time", command, frames, engine::Time::time());
  if (!o.screenshot.empty()) ok = WriteShot(o.screenshot, command, "the last frame") && ok;
  return ok;
}

}  // namespace quen::cli
