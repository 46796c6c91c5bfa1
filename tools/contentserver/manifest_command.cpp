#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>

#include "download/download_records.h"
#include "platform/base/command_line.h"
#include "download/md5.h"
#include "tools/contentserver/content_server.h"

namespace quen::contentserver {

namespace fs = std::filesystem;

namespace {

bool IsManifest(const fs::path& p) { return p.extension() == ".manifest"; }

std::string FileMd5(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return download::Md5Hex(bytes);
}

volatile std::sig_atomic_t g_stop = 0;

}  // namespace

int ManifestCommand(const std::vector<std::string>& args) {
  CLI::App app{"Publishes a package folder as its manifest: every file below FOLDER (manifests aside) with its "
               "MD5, written as FOLDER/project_NAME.manifest.",
               "quen manifest"};
  std::string folder, name, version, package_url, out;
  app.add_option("FOLDER", folder, "the package folder")->required()->check(command_line::ExistingFolder());
  app.add_option("--name", name, "the package name (no '/' and no '..')")->required();
  app.add_option("--version", version, "the package version")->required();
  app.add_option("--package-url", package_url, "the path of the package files after the server address");
  app.add_option("--out", out, "the manifest file to write (default: FOLDER/project_NAME.manifest)");
  if (int status = command_line::Parse(app, args); status != command_line::kGoOn) return status;
  std::error_code ec;
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
    return command_line::BadArgument(app, "--name: expects a package name without '/' or '..', not \"" + name + "\"");
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file() || IsManifest(it->path())) continue;
    paths.push_back(fs::relative(it->path(), folder).generic_string());
  }
  if (ec) {
    std::cerr << "quen manifest: cannot list " << folder << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(paths.begin(), paths.end());
  download::DownloadManifestModel_quen manifest;
  manifest.version = version;
  manifest.packageUrl = package_url;
  for (const auto& p : paths) {
    auto asset = std::make_shared<download::AssetModel>();
    asset->path = p;
    asset->md5 = FileMd5(fs::path(folder) / p);
    manifest.assets.push_back(std::move(asset));
  }
  fs::path target = out.empty() ? fs::path(folder) / ("project_" + name + ".manifest") : fs::path(out);
  if (fs::path where = target.parent_path(); !where.empty() && !fs::is_directory(where, ec)) {
    std::cerr << "quen manifest: cannot write " << target.string() << ": there is no folder " << where.string()
              << " (make it first)\n";
    return 1;
  }
  fs::path temp = target;
  temp += ".saving";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << manifest.ToJson();
    if (!file.flush()) {
      std::cerr << "quen manifest: cannot write " << target.string() << "\n";
      return 1;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    std::cerr << "quen manifest: cannot write " << target.string() << ": " << ec.message() << "\n";
    return 1;
  }
  std::cout << target.string() << ": " << manifest.assets.size() << " files, version " << version << "\n";
  return 0;
}

int ContentServerCommand(const std::vector<std::string>& args) {
  CLI::App app{"Serve a folder over HTTP on loopback", "quen contentserver"};
  std::string folder;
  int port = 0;
  app.add_option("folder", folder, "folder to serve")->required()->check(command_line::ExistingFolder());
  app.add_option("--port", port, "port (0 picks a free one)")->check(command_line::Port(true));
  if (int status = command_line::Parse(app, args); status != command_line::kGoOn) return status;
  ContentServer server(folder);
  if (!server.Start(port)) {
    std::cerr << "quen contentserver: cannot listen on port " << port << "\n";
    return 1;
  }
  std::cout << "serving " << folder << " at " << server.url() << std::endl;
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  return 0;
}

}  // namespace quen::contentserver
