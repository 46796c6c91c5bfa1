// quen exec FILE.lua [--frames N] [--dt SECONDS] [--realtime] [--console] [--keep-going] [--timeout S]
//           [--data DIR] [--set Section.Key=value]... [-- ARGS...]
#include <cstdio>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "platform/core/application.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/base/command_line.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/lua/coroutine.h"
#include "platform/lua/env.h"
#include "main/commands.h"
#include "platform/core/type_table.h"

namespace quen::cli {
namespace {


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
  RunOptions o;
  std::string file;
  std::vector<std::string> script_args;
  CLI::App app("Runs FILE, as it is, as the start script inside the default first scene, headless on the "
               "virtual clock, until the script quits or N frames pass. Words after -- reach the script as "
               "the global `arg`. Exit status: 0 when the script quits or the frames run out, 1 after an "
               "uncaught script error, 2 for bad arguments, 3 after --timeout.",
               "quen exec");
  app.add_option("file", file, "the Lua file to run")->required()->check(command_line::ExistingFile());
  AddRunOptions(app, o, false);
  AddDevOptions(app, o.dev, DevCommand::Exec);
  app.add_option("args", script_args, "arguments for the script (after --)");
  if (int status = Parse(app, args); status >= 0) return status;
  o.real_clock = o.dev.realtime;
  engine::Runtime runtime;
  if (!ApplyRunOptions(o, "exec", file)) return 2;

  std::ifstream in(file, std::ios::binary);
  std::stringstream code;
  code << in.rdbuf();

  engine::DeclareTypes(ShellTypes());
  DevSession dev(o.dev, "exec");
  if (!dev.ok()) return 2;
  auto& world = engine::World::Get();
  world.SetClock(o.window || o.real_clock ? engine::ClockMode::Real : engine::ClockMode::Virtual, o.dt);
  BuildDefaultScene();

  lua_State* L = lua::LuaEnv::Get().L();
  lua_createtable(L, static_cast<int>(script_args.size()), 1);
  lua_pushstring(L, file.c_str());
  lua_rawseti(L, -2, 0);
  for (size_t i = 0; i < script_args.size(); ++i) {
    lua_pushstring(L, script_args[i].c_str());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  lua_setglobal(L, "arg");

  bool failed = false;
  std::string error;
  try {
    int n = lua::LuaEnv::Get().Run(code.str(), "@" + file);
    // A start script may return a function: it runs as the run's main coroutine.
    if (n > 0 && lua_type(L, -n) == LUA_TFUNCTION) {
      lua::LuaRef fn = lua::LuaRef::FromStack(L, -n);
      lua_pop(L, n);
      world.tasks().Start(MainCoroutine(std::move(fn), &failed, &error));
    } else {
      lua_pop(L, n);
    }
  } catch (const lua::LuaError& e) {
    // Logged, so that the day's log file has it beside what the script printed.
    log::Errorf("quen exec: {}", e.what());
    return dev.Finish(1);
  }
  bool shots = RunFrames(o, "exec");
  if (failed) log::Errorf("quen exec: {}", error);
  return dev.Finish(failed || !shots ? 1 : 0);
}

}  // namespace quen::cli
