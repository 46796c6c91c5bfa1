#include "tools/collector/collector.h"

#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/loopback/loopback_server.h"

namespace quen::collector {

struct Collector::Impl {
  httplib::Server server;
  loopback::Listener listener{server};
  mutable std::mutex mutex;
  std::condition_variable released;
  uint64_t release_generation = 0;
  bool stopping = false;
  std::map<std::string, Fault> faults;
  std::vector<Received> received;

  std::optional<Fault> TakeFault(const std::string& path) {
    for (auto it = faults.rbegin(); it != faults.rend(); ++it) {
      if (path.rfind(it->first, 0) != 0 || it->second.times == 0) continue;
      Fault f = it->second;
      if (it->second.times > 0) --it->second.times;
      return f;
    }
    return std::nullopt;
  }
};

Collector::Collector() : impl_(std::make_shared<Impl>()) {}

Collector::~Collector() { Stop(); }

std::string Collector::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool Collector::running() const { return impl_->listener.running(); }

bool Collector::Start(int port) {
  if (impl_->listener.running()) return true;
  // A stopped server cannot listen again: each start gets a fresh one, keeping what was received.
  auto fresh = std::make_shared<Impl>();
  {
    std::lock_guard lock(impl_->mutex);
    fresh->faults = impl_->faults;
    fresh->received = impl_->received;
  }
  impl_ = fresh;
  Impl* impl = impl_.get();
  impl->server.Post(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(impl->mutex);
    if (std::optional<Fault> fault = impl->TakeFault(req.path)) {
      if (fault->hang) {
        uint64_t generation = impl->release_generation;
        impl->released.wait_for(lock, std::chrono::seconds(60),
                                [&] { return impl->stopping || impl->release_generation != generation; });
      }
      res.status = fault->status;
      res.set_content("fault injected", "text/plain");
      return;
    }
    Received r;
    r.method = req.method;
    r.path = req.path;
    r.query = {req.params.begin(), req.params.end()};
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      r.headers[name] = v;
    }
    r.body = req.body;
    for (const auto& [name, file] : req.files) r.parts.push_back({name, file.filename, file.content_type, file.content});
    impl->received.push_back(std::move(r));
    if (req.path == "/mp/collect") {
      res.status = 204;
      return;
    }
    res.set_content("ok", "text/plain");
  });
  impl->server.set_payload_max_length(size_t{64} << 20);
  if (!impl->listener.Start(port)) return false;
  port_ = impl->listener.port();
  return true;
}

void Collector::Stop() {
  if (!impl_ || !impl_->listener.running()) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->released.notify_all();
  impl_->listener.Stop();
}

void Collector::SetFault(const std::string& prefix, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[prefix] = fault;
}

void Collector::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

void Collector::ReleaseHung() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->release_generation;
  }
  impl_->released.notify_all();
}

std::vector<Received> Collector::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

size_t Collector::Count(const std::string& prefix) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<size_t>(std::count_if(impl_->received.begin(), impl_->received.end(),
                                           [&](const Received& r) { return r.path.rfind(prefix, 0) == 0; }));
}

void Collector::Clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

std::vector<std::string> Collector::FirebaseEvents() const {
  std::vector<std::string> out;
  for (const Received& r : Requests()) {
    if (r.path != "/mp/collect") continue;
    rapidjson::Document doc;
    if (doc.Parse(r.body.c_str()).HasParseError() || !doc.IsObject() || !doc.HasMember("events") ||
        !doc["events"].IsArray())
      continue;
    for (const auto& e : doc["events"].GetArray()) {
      rapidjson::StringBuffer text;
      rapidjson::Writer<rapidjson::StringBuffer> w(text);
      e.Accept(w);
      out.emplace_back(text.GetString());
    }
  }
  return out;
}

std::vector<std::string> Collector::AppsFlyerEvents() const {
  std::vector<std::string> out;
  for (const Received& r : Requests())
    if (r.path.rfind("/inappevent/", 0) == 0) out.push_back(r.body);
  return out;
}

}  // namespace quen::collector
