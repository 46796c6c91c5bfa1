// quen: the shell's one executable.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "main/commands.h"

#include "lua/content_tools.h"
#include "net/net_types.h"
#include "platform/archive/asset_archive.h"


namespace {

using quen::cli::CommandRegistrar;

const CommandRegistrar kExec({"exec", "run a Lua file as the start script in the default first scene, headless",
                              quen::cli::ExecCommand});
const CommandRegistrar kRun({"run", "run an app folder: its settings, first scene and packed data", quen::cli::RunCommand});
const CommandRegistrar kScramble({"scramble", "scramble or unscramble script files with the key", quen::tools::ScrambleCommand});
const CommandRegistrar kNameMap({"namemap", "build the two name-map line lists and the renamed copies",
                                 quen::tools::NameMapCommand});
const CommandRegistrar kBots({"bots", "run scripted test clients against a game server", quen::BotsCommand});
const CommandRegistrar kApi({"api", "write the script reference (Markdown, Lua Language Server annotations)",
                             quen::cli::ApiCommand});
const CommandRegistrar kPack({"pack", "build an asset archive from a folder", quen::engine::PackCommand});
const CommandRegistrar kNew({"new", "make an app folder to start from, with readable scripts", quen::cli::NewCommand});

void Usage(std::FILE* out) {
  std::fprintf(out, "usage: quen <command> [options]\n\ncommands:\n");
  for (const auto& [name, cmd] : quen::cli::Commands()) std::fprintf(out, "  %-14s %s\n", name.c_str(), cmd.summary.c_str());
  std::fprintf(out, "\n`quen <command> --help` shows a command's options.\n");
}

// A native crash says so, with its native frames, and then ends as the signal would have ended it.
// Script errors never come here: they are reported with their Lua traceback.
void OnFatalSignal(int signal_number) {
  const char* what = signal_number == SIGSEGV ? "SIGSEGV"
                     : signal_number == SIGBUS ? "SIGBUS"
                     : signal_number == SIGFPE ? "SIGFPE"
                     : signal_number == SIGILL ? "SIGILL"
                                               : "SIGABRT";
  char line[96];
  int n = std::snprintf(line, sizeof line, "quen: native crash (%s); native frames:\n", what);
  if (n > 0) (void)!::write(STDERR_FILENO, line, static_cast<size_t>(n));
  void* frames[64];
  ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
  ::raise(signal_number);  // the handler was reset: the default action now
}

void ReportNativeCrashes() {
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers report crashes themselves
  void* warm[1];
  ::backtrace(warm, 1);  // loads what backtrace needs now, not inside the handler
  static char alternate_stack[64 * 1024];  // a crash by stack overflow still gets a stack to report on
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  ReportNativeCrashes();
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    Usage(stdout);
    return 0;
  }
  if (name == "--version" || name == "version") {
    std::printf("quen %s\n", quen::cli::kVersion);
    return 0;
  }
  const auto& commands = quen::cli::Commands();
  auto it = commands.find(name);
  if (it == commands.end()) {
    std::fprintf(stderr, "quen: unknown command '%s' (`quen --help` lists the commands)\n", name.c_str());
    return 2;
  }
  quen::cli::Args args(argv + 2, argv + argc);
  return it->second.run(args);
}
