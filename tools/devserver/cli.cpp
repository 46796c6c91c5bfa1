// `quen devserver`.
#include "main/commands.h"
#include "tools/devserver/server.h"

namespace {
const quen::cli::CommandRegistrar kDevServer(
    {"devserver", "run the development game server (SmartFoxServer 2X protocol)", quen::devserver::RunCommand});
}
