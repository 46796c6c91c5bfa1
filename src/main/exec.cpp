// quen exec FILE.lua [--frames N] [--dt SECONDS] [--data DIR] [--set Section.Key=value]... [-- ARGS...]
#include <cstdio>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "platform/engine/application.h"
#include "platform/engine/world.h"
#include "platform/framework/config.h"
#include "platform/framework/log.h"
#include "platform/lua/coroutine.h"
#include "platform/lua/env.h"
#include "src/main/commands.h"

namespace quen::cli {
namespace {

struct ExecOptions {
  std::string file;
  int64_t frames = 0;
  double dt = 1.0 / 60;
  std::string data;
  std::vector<std::string> sets;
  std::vector<std::string> script_args;
};

// Runs the start script's returned function as the run's main coroutine; its failure ends the run.
engine::Task MainCoroutine(lua::LuaRef fn, bool* failed, std::string* error) {
  try {
    co_await lua::RunLuaCoroutine(std::move(fn));
  } catch (const std::exception& e) {
    *failed = true;
    *error = e.what();
    engine::Application::RequestQuit();
  }
}

}  // namespace

int ExecCommand(const Args& args) {
  ExecOptions o;
  CLI::App app("Runs FILE, as it is, as the start script inside the default first scene, headless on the "
               "virtual clock, until the script quits or N frames pass. Words after -- reach the script as "
               "the global `arg`.",
               "quen exec");
  app.add_option("file", o.file, "the Lua file to run")->required()->check(CLI::ExistingFile);
  app.add_option("--frames", o.frames, "stop after N frames (0: until the script quits)")->check(CLI::NonNegativeNumber);
  app.add_option("--dt", o.dt, "seconds per frame of the virtual clock")->check(CLI::PositiveNumber);
  app.add_option("--data", o.data, "the persistent data folder");
  app.add_option("--set", o.sets, "override a framework setting: Section.Key=value");
  app.add_option("args", o.script_args, "arguments for the script (after --)");
  std::vector<std::string> argv_rev(args.rbegin(), args.rend());
  try {
    app.parse(argv_rev);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  try {
    for (const auto& s : o.sets) framework::Config::Global().ApplyOverride(s);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quen exec: %s\n", e.what());
    return 2;
  }
  if (!o.data.empty()) engine::Application::SetPersistentDataPath(o.data);
  log::SetFileFolder(engine::Application::PersistentDataFolder() / "Log");

  std::ifstream in(o.file, std::ios::binary);
  std::stringstream code;
  code << in.rdbuf();

  auto& world = engine::World::Get();
  world.SetClock(engine::ClockMode::Virtual, o.dt);
  BuildDefaultScene();

  lua_State* L = lua::LuaEnv::Get().L();
  lua_createtable(L, static_cast<int>(o.script_args.size()), 1);
  lua_pushstring(L, o.file.c_str());
  lua_rawseti(L, -2, 0);
  for (size_t i = 0; i < o.script_args.size(); ++i) {
    lua_pushstring(L, o.script_args[i].c_str());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  lua_setglobal(L, "arg");

  bool failed = false;
  std::string error;
  try {
    int n = lua::LuaEnv::Get().Run(code.str(), "@" + o.file);
    // A start script may return a function: it runs as the run's main coroutine.
    if (n > 0 && lua_type(L, -n) == LUA_TFUNCTION) {
      lua::LuaRef fn = lua::LuaRef::FromStack(L, -n);
      lua_pop(L, n);
      world.tasks().Start(MainCoroutine(std::move(fn), &failed, &error));
    } else {
      lua_pop(L, n);
    }
  } catch (const lua::LuaError& e) {
    std::fprintf(stderr, "quen exec: %s\n", e.what());
    return 1;
  }
  world.Run(o.frames);
  if (failed) {
    std::fprintf(stderr, "quen exec: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace quen::cli
