// An analytics collector on loopback: it takes what the analytics reporters send and keeps it,
// in arrival order, for tests and the demo to read back. It answers as the services do:
//   POST /mp/collect?firebase_app_id=..&api_secret=..   GA4 Measurement Protocol: 204
//   POST /inappevent/<app id>   (header "authentication")  AppsFlyer server-to-server: 200 "ok"
//   POST anything else                                      recorded, 200 "ok" (the game's own
//                                                           collection, log uploads)
// It can be told to fail (a status) or to hang (hold the answer until released or stopped).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quen::collector {

struct Part {
  std::string name, filename, content_type, content;
};

struct Received {
  std::string method, path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // empty for multipart/form-data: see parts
  std::vector<Part> parts;
};

struct Fault {
  int status = 503;
  bool hang = false;  // hold the answer (until ReleaseHung() or Stop()), then give `status`
  int times = -1;     // requests it applies to; -1: every request
};

class Collector {
 public:
  Collector();
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  bool Start(int port = 0);
  void Stop();
  bool running() const;
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (no trailing slash).
  std::string url() const;

  // For every path starting with `prefix` ("/" for all). A faulted request is not recorded.
  void SetFault(const std::string& prefix, Fault fault);
  void ClearFaults();
  void ReleaseHung();

  std::vector<Received> Requests() const;
  size_t Count(const std::string& prefix) const;
  void Clear();

  // What arrived, event by event, in order: each Firebase event object of every batch, and each
  // AppsFlyer body; as their JSON texts.
  std::vector<std::string> FirebaseEvents() const;
  std::vector<std::string> AppsFlyerEvents() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace quen::collector
