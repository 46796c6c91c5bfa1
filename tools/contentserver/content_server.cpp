#include "tools/contentserver/content_server.h"

#include <httplib.h>

#include "tools/loopback/loopback_server.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <fstream>

namespace quen::contentserver {

namespace fs = std::filesystem;

struct ContentServer::Impl {
  httplib::Server server;
  loopback::Listener listener{server};
  mutable std::mutex mutex;
  std::map<std::string, Fault> faults;
  std::vector<std::string> requests;

  // The fault for a path, counting one use of it.
  std::optional<Fault> TakeFault(const std::string& path) {
    std::lock_guard lock(mutex);
    requests.push_back(path);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      const std::string& key = it->first;
      bool match = key == path || (!key.empty() && key.back() == '/' && path.rfind(key, 0) == 0);
      if (!match || it->second.times == 0) continue;
      Fault f = it->second;
      if (it->second.times > 0) --it->second.times;
      return f;
    }
    return std::nullopt;
  }
  // A slow answer, cut short by a stop: the stop waits for every answer in progress.
  void Delay(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (server.is_running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

namespace {

// The file under root for a request path, or nothing when the path would leave the root.
std::optional<fs::path> Resolve(const fs::path& root, const std::string& request_path) {
  fs::path rel = fs::path(request_path).relative_path();
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  fs::path full = root / rel;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  return full;
}

std::string ContentType(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext == ".json" || ext == ".manifest") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".txt" || ext == ".lua") return "text/plain";
  return "application/octet-stream";
}

}  // namespace

ContentServer::ContentServer(fs::path root) : root_(std::move(root)), impl_(std::make_unique<Impl>()) {}

ContentServer::~ContentServer() { Stop(); }

bool ContentServer::Start(int port) {
  if (impl_->listener.running()) return true;
  // The socket layer keeps only the low 16 bits of a port: 99999 would listen on 34463.
  if (port < 0 || port > 65535) return false;
  Impl* impl = impl_.get();
  fs::path root = root_;
  impl->server.Get(".*", [impl, root](const httplib::Request& req, httplib::Response& res) {
    std::optional<Fault> fault = impl->TakeFault(req.path);
    if (fault && fault->delay_ms > 0) impl->Delay(fault->delay_ms);
    if (fault && fault->status != 0) {
      res.status = fault->status;
      res.set_content("fault injected", "text/plain");
      return;
    }
    std::optional<fs::path> file = Resolve(root, req.path);
    if (!file) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    std::ifstream in(*file, std::ios::binary);
    auto body = std::make_shared<std::string>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long long cut = -1;
    if (fault && fault->drop_mid_body) cut = static_cast<long long>(body->size() / 2);
    if (fault && fault->cut_after >= 0) cut = fault->cut_after;
    if (cut < 0 || cut >= static_cast<long long>(body->size())) {
      res.set_content(*body, ContentType(*file));
      return;
    }
    res.set_content_provider(body->size(), ContentType(*file),
                             [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < static_cast<size_t>(cut))
                                 sink.write(body->data() + offset, static_cast<size_t>(cut) - offset);
                               // Returning false closes the connection with the body unfinished.
                               return offset < static_cast<size_t>(cut) ? true : false;
                             });
  });
  // POST echoes the body back with its content type: enough for tests of the request side.
  impl->server.Post(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    std::optional<Fault> fault = impl->TakeFault(req.path);
    if (fault && fault->status != 0) {
      res.status = fault->status;
      return;
    }
    res.set_content(req.body, req.get_header_value("Content-Type").c_str());
  });
  if (!impl->listener.Start(port)) return false;
  port_ = impl->listener.port();
  return true;
}

void ContentServer::Stop() {
  if (impl_) impl_->listener.Stop();
}

std::string ContentServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void ContentServer::SetFault(const std::string& path, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[path] = fault;
}

void ContentServer::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<std::string> ContentServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int ContentServer::RequestCount(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(std::count(impl_->requests.begin(), impl_->requests.end(), path));
}

int ContentServer::TotalRequests() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->requests.size());
}

void ContentServer::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace quen::contentserver
