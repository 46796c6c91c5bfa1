// quen demo: the demo app, built beside the executable (apps/demo under the build folder).
#include <unistd.h>

#include <cstdio>

#include <CLI/CLI.hpp>

#include "src/main/commands.h"

namespace quen::cli {

namespace fs = std::filesystem;

namespace {

fs::path ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

int DemoCommand(const Args& args) {
  RunOptions o;
  o.frames = 600;
  std::string app_dir = (ExecutableDir() / "apps" / "demo").string();
  CLI::App app("Runs the demo app headless: the start sequence, from the first scene to the login window.",
               "quen demo");
  app.add_option("--app", app_dir, "the built demo app folder")->capture_default_str();
  AddRunOptions(app, o, true);
  if (int status = Parse(app, args); status >= 0) return status;
  if (o.data.empty()) o.data = (fs::path(app_dir).parent_path() / "demo-data").string();
  return RunApp(app_dir, o);
}

}  // namespace quen::cli
