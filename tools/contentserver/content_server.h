// A small HTTP server on loopback that serves one folder: the content server of tests and the
// demo. Faults can be injected per path to exercise the downloaders' failure paths.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quen::contentserver {

struct Fault {
  int status = 0;       // answer with this status and no file (0: serve the file)
  int delay_ms = 0;     // wait this long before answering
  // Announce the whole length, send this many bytes of the body, then close the connection
  // (-1: send everything). DropMidBody() cuts at half the file.
  long long cut_after = -1;
  bool drop_mid_body = false;
  int times = -1;       // requests it applies to; -1 = every request
};

class ContentServer {
 public:
  explicit ContentServer(std::filesystem::path root);
  ~ContentServer();
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  // Listens on 127.0.0.1; port 0 picks a free one. False when it cannot bind or the port is not
  // one of 0 to 65535.
  bool Start(int port = 0);
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string url() const;
  const std::filesystem::path& root() const { return root_; }

  // `path` as requested, starting with "/"; the fault also applies to any path that starts with
  // `path` when it ends with "/".
  void SetFault(const std::string& path, Fault fault);
  void ClearFaults();

  // Requests seen, by path, in arrival order.
  std::vector<std::string> Requests() const;
  int RequestCount(const std::string& path) const;
  int TotalRequests() const;
  void ClearRequests();

 private:
  struct Impl;
  std::filesystem::path root_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// `quen manifest FOLDER --name N --version V [--package-url U] [--out FILE]`: writes the package
// manifest of FOLDER (every file below it except manifests, with its MD5) as
// FOLDER/project_N.manifest unless --out says otherwise. Returns the exit status.
int ManifestCommand(const std::vector<std::string>& args);
// `quen contentserver FOLDER [--port P]`: serves FOLDER until interrupted.
int ContentServerCommand(const std::vector<std::string>& args);

}  // namespace quen::contentserver
