// quen run --app DIR [--frames N] [--fast] [--scripts SRC [--watch]] [--console] [--keep-going]
//          [--timeout S] [--headless|--window] [--data DIR] [--set Section.Key=value]... [--json FILE]
//
// An app folder:
//   app.ini       framework settings ("[Vornkit.Lua] LuaPath = ...", "[Vornic.UI] UIModuleBridge = ...")
//   first.scene   the first scene, a JSON object tree
//   Resources/    built-in resources (window templates "UI/<name>.prefab", text assets such as the
//                 name-map line lists)
//   Packed/       packed application data (the scrambled, renamed scripts)
//   Archives/     asset archives
#include <cstdio>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "app/vk_game.h"
#include "platform/core/runtime.h"
#include "platform/core/resources.h"
#include "platform/core/scene_loader.h"
#include "platform/core/world.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "main/commands.h"
#include "platform/core/type_table.h"

namespace quen::cli {

namespace fs = std::filesystem;

int RunApp(engine::Runtime& runtime, const fs::path& app_dir, const RunOptions& o, RunObserved* seen) {
  engine::Runtime::Scope scope(runtime);
  if (!fs::is_directory(app_dir)) {
    std::fprintf(stderr, "quen run: %s: no such app folder\n", app_dir.c_str());
    return 2;
  }
  // What the app folder must hold; each missing piece is named with where it was looked for.
  fs::path settings = app_dir / "app.ini";
  std::error_code ec;
  if (!fs::exists(settings, ec)) {
    std::fprintf(stderr, "quen run: %s: no such file (the app's framework settings)\n", settings.c_str());
    return 1;
  }
  if (!fs::is_regular_file(settings, ec)) {
    std::fprintf(stderr, "quen run: %s is not a file (it must hold the app's framework settings)\n", settings.c_str());
    return 1;
  }
  // Readable scripts stand in for the packed ones; an app may have no packed data yet.
  if (o.dev.scripts.empty() && !fs::is_directory(app_dir / "Packed", ec)) {
    std::fprintf(stderr, "quen run: %s: no such folder (the packed application data: scripts and archives)\n",
                 (app_dir / "Packed").c_str());
    return 1;
  }
  try {
    framework::Config::Global().LoadFile(settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quen run: %s\n", e.what());
    return 2;
  }
  if (!ApplyRunOptions(o, "run", app_dir.string())) return 2;
  engine::BuiltinResources::SetRoot(app_dir / "Resources");
  engine::PackedData::SetRoot(app_dir / "Packed");
  engine::DeclareTypes(ShellTypes());

  DevSession dev(o.dev, "run");
  if (!dev.ok()) return 2;
  auto& world = engine::World::Get();
  world.SetClock(o.real_clock || o.window ? engine::ClockMode::Real : engine::ClockMode::Virtual, o.dt);
  fs::path scene_file = app_dir / "first.scene";
  try {
    auto scene = engine::ObjectTree::LoadFile(scene_file);
    engine::LoadScene(*scene);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quen run: %s\n", e.what());
    return dev.Finish(1);
  }
  // A start sequence that fails ends the run: nothing after it can work.
  std::optional<std::string> failure;
  world.AddFrameStartHook([&] {
    auto* entry = dynamic_cast<Game_quen*>(VkGame::Instance());
    if (failure || !entry) return;
    failure = entry->StartFailure();
    if (failure) world.RequestQuit();
  });
  bool shots = RunFrames(o, "run", seen);
  if (failure) log::Errorf("quen run: the start sequence failed: {}", *failure);
  return dev.Finish(failure || !shots ? 1 : 0);
}

int RunApp(const fs::path& app_dir, const RunOptions& o, RunObserved* seen) {
  engine::Runtime runtime;
  return RunApp(runtime, app_dir, o, seen);
}

int RunCommand(const Args& args) {
  RunOptions o;
  std::string app_dir, json_file;
  CLI::App app("Loads an app folder's framework settings, first scene and packed data, and runs the start "
               "sequence on the real clock, headless or in a desktop window (--window). Exit status: 0 when the "
               "scripts quit or the frames run out, 1 when the app cannot start or a script error goes uncaught, 2 "
               "for bad arguments, 3 after --timeout.",
               "quen run");
  app.add_option("--app", app_dir, "the app folder")->required();
  app.add_option("--json", json_file,
                 "write what the run did as JSON to this file: the exit status, the frames run, whether a quit "
                 "ended the run before its --frames ran out, and the windows in the order they opened");
  AddRunOptions(app, o, true);
  AddDevOptions(app, o.dev, DevCommand::Run);
  if (int status = Parse(app, args); status >= 0) return status;
  o.real_clock = !o.dev.fast;
  RunObserved seen;
  int status = RunApp(app_dir, o, json_file.empty() ? nullptr : &seen);
  if (!json_file.empty() && !WriteRunReport(json_file, "run", status, seen)) return status != 0 ? status : 1;
  return status;
}

}  // namespace quen::cli
