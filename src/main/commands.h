// The subcommands of `quen`, each a function of its own arguments (without the subcommand word).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "main/dev_session.h"

namespace CLI {
class App;
}
namespace quen::engine {
class Runtime;
struct TypeTable;
}

namespace quen::cli {

using Args = std::vector<std::string>;

inline constexpr const char* kVersion = QUEN_VERSION;

// A subcommand. The shell's own are listed by the executable; tools that ship inside it (the
// development servers, the demo) add theirs with a registrar in an object linked in whole.
struct Command {
  std::string name;
  std::string summary;
  std::function<int(const Args&)> run;
};
void AddCommand(Command command);
const std::map<std::string, Command>& Commands();
struct CommandRegistrar {
  explicit CommandRegistrar(Command command) { AddCommand(std::move(command)); }
};

int ExecCommand(const Args& args);
int RunCommand(const Args& args);
int ApiCommand(const Args& args);
int NewCommand(const Args& args);

// The top of the shell's layers: walking it (engine::DeclareTypes) declares every type of the shell.
const engine::TypeTable& ShellTypes();
// The first scene of `quen exec`: the managers the subsystems put there.
void BuildDefaultScene();

// Options shared by the commands that run frames.
struct RunOptions {
  int64_t frames = 0;
  double dt = 1.0 / 60;
  std::string data;
  std::vector<std::string> sets;
  bool window = false;
  // Writes the last frame at exit (the Nth with --frames N) as PNG.
  std::string screenshot;
  // Writes one PNG each time a window opens, named after the window.
  std::string screenshot_dir;
  // Frames paced to the wall clock (what a run against real servers needs) instead of the
  // virtual clock's fixed steps as fast as the machine goes.
  bool real_clock = false;
  DevOptions dev;
};
void AddRunOptions(CLI::App& app, RunOptions& o, bool with_window);
// Parses; returns -1 to go on, or the exit status (0 for --help, 2 for bad arguments).
int Parse(CLI::App& app, const Args& args);
// Applies --set and --data (and, for --window, [Engine] Video = window and, unless set, Audio =
// sdl), opens the log file and writes the run's first line; returns false (after printing why)
// on a bad value.
bool ApplyRunOptions(const RunOptions& o, const char* command, const std::string& subject);
// What a run did, for the --json reports of `quen run` and `quen demo`.
struct RunObserved {
  int64_t frames = 0;                       // frames run
  bool quit = false;                        // a quit ended the run, not the last of its --frames
  std::vector<std::string> windows_opened;  // every window each time it opened, in order
};
// Runs an app folder's first scene in a run of its own, or in the given one (whose settings the
// caller may have set); the body of `quen run` and `quen demo`. `seen`, when given, takes what
// the run did.
int RunApp(const std::filesystem::path& app_dir, const RunOptions& o, RunObserved* seen = nullptr);
int RunApp(engine::Runtime& runtime, const std::filesystem::path& app_dir, const RunOptions& o,
           RunObserved* seen = nullptr);
// Runs the world's frames for a command: captures windows as they open (--screenshot-dir) and the
// last frame (--screenshot). Returns false when a picture could not be written (after saying why).
bool RunFrames(const RunOptions& o, const char* command, RunObserved* seen = nullptr);
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;
// Writes a run's --json report to `file`: one object with "status", "frames", "quit" and
// "windowsOpened", then the keys `more` writes into it. False (after saying why) when the file
// cannot be written.
bool WriteRunReport(const std::string& file, const char* command, int status, const RunObserved& seen,
                    const std::function<void(JsonWriter&)>& more = {});

}  // namespace quen::cli
