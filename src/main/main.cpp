// quen: the shell's one executable.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "src/main/commands.h"

#include "lua/content_tools.h"
#include "net/net_types.h"
#include "platform/engine/asset_archive.h"
#include "tools/contentserver/content_server.h"
#include "tools/devserver/server.h"

namespace {

struct Command {
  const char* summary;
  std::function<int(const quen::cli::Args&)> run;
};

std::map<std::string, Command> Commands() {
  std::map<std::string, Command> c;
  c["exec"] = {"run a Lua file as the start script in the default first scene, headless",
               quen::cli::ExecCommand};
  c["run"] = {"run an app folder: its settings, first scene and packed data", quen::cli::RunCommand};
  c["demo"] = {"run the demo app", quen::cli::DemoCommand};
  c["devserver"] = {"run the development game server (SmartFoxServer 2X protocol)", quen::devserver::RunCommand};
  c["scramble"] = {"scramble or unscramble script files with the key", quen::tools::ScrambleCommand};
  c["namemap"] = {"build the two name-map line lists and the renamed copies", quen::tools::NameMapCommand};
  c["bots"] = {"run scripted test clients against a game server", quen::BotsCommand};
  c["manifest"] = {"publish a package folder as project_<name>.manifest", quen::contentserver::ManifestCommand};
  c["contentserver"] = {"serve a folder over HTTP on loopback", quen::contentserver::ContentServerCommand};
  c["pack"] = {"build an asset archive from a folder", quen::engine::PackCommand};
  return c;
}

void Usage(std::FILE* out) {
  std::fprintf(out, "usage: quen <command> [options]\n\ncommands:\n");
  for (const auto& [name, cmd] : Commands()) std::fprintf(out, "  %-14s %s\n", name.c_str(), cmd.summary);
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
  auto commands = Commands();
  auto it = commands.find(name);
  if (it == commands.end()) {
    std::fprintf(stderr, "quen: unknown command '%s'\n\n", name.c_str());
    Usage(stderr);
    return 2;
  }
  quen::cli::Args args(argv + 2, argv + argc);
  return it->second.run(args);
}
