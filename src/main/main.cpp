// quen: the shell's one executable.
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

void Usage(std::FILE* out) {
  std::fprintf(out, "usage: quen <command> [options]\n\ncommands:\n");
  for (const auto& [name, cmd] : quen::cli::Commands()) std::fprintf(out, "  %-14s %s\n", name.c_str(), cmd.summary.c_str());
  std::fprintf(out, "\n`quen <command> --help` shows a command's options.\n");
}

}  // namespace

int main(int argc, char** argv) {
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
    std::fprintf(stderr, "quen: unknown command '%s'\n\n", name.c_str());
    Usage(stderr);
    return 2;
  }
  quen::cli::Args args(argv + 2, argv + argc);
  return it->second.run(args);
}
