// `quen contentserver` and `quen manifest`.
#include "main/commands.h"
#include "tools/contentserver/content_server.h"

namespace {
const quen::cli::CommandRegistrar kManifest(
    {"manifest", "publish a package folder as project_<name>.manifest", quen::contentserver::ManifestCommand});
const quen::cli::CommandRegistrar kContentServer(
    {"contentserver", "serve a folder over HTTP on loopback", quen::contentserver::ContentServerCommand});
}
