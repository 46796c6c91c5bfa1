#include <unistd.h>

#include <cstdio>

#include <CLI/CLI.hpp>

#include "platform/core/application.h"
#include "platform/base/command_line.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "main/commands.h"

namespace quen::cli {

void AddRunOptions(CLI::App& app, RunOptions& o, bool with_window) {
  app.add_option("--frames", o.frames, "stop after N frames (0: until the scripts quit)")
      ->check(command_line::WholeNumber(0, 1000000000));
  app.add_option("--dt", o.dt, "seconds per frame of the virtual clock")->capture_default_str()->check(
      command_line::Number(0, 1, true));
  app.add_option("--data", o.data, "the persistent data folder (default: under $XDG_DATA_HOME)");
  app.add_option("--set", o.sets, "override a framework setting: Section.Key=value (repeatable)");
  app.add_option("--screenshot", o.screenshot, "write the last frame at exit as a PNG file");
  app.add_option("--screenshot-dir", o.screenshot_dir, "write a PNG of each window as it opens into this folder");
  static bool headless_flag = false;
  CLI::Option* headless = with_window
      ? app.add_flag("--headless", headless_flag, "run without a window (the default)")
      : nullptr;
  auto* window = app.add_flag("--window", o.window, "open a desktop window on the real clock");
  if (headless) window->excludes(headless);
}

int Parse(CLI::App& app, const Args& args) { return command_line::Parse(app, args); }

bool ApplyRunOptions(const RunOptions& o, const char* command, const std::string& subject) {
  try {
    auto& config = framework::Config::Global();
    if (o.window) {
      config.Set("Engine", "Video", "window");
      if (!config.Has("Engine", "Audio")) config.Set("Engine", "Audio", "sdl");
    }
    for (const auto& s : o.sets) config.ApplyOverride(s);
    if (!o.data.empty()) engine::Application::SetPersistentDataPath(o.data);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quen %s: %s\n", command, e.what());
    return false;
  }
  log::SetFileFolder(engine::Application::PersistentDataFolder() / "Log");
  // Runs append to the day's file: each begins with a line saying what ran.
  log::Infof("==== quen {} {} {} (process {}) ====", kVersion, command, subject, static_cast<long>(::getpid()));
  return true;
}

}  // namespace quen::cli
