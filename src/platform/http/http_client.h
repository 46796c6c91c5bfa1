// Plain HTTP exchanges for the platform services (the Graph API, analytics endpoints): libcurl's
// multi interface, stepped once per frame from a frame-start hook of the run's world, so that
// nothing ever waits on the network on the main thread. Requests carry their own headers, body,
// whole-exchange time limit and answer-size limit; the answer comes back to a callback on the main
// thread in a later frame, whatever its HTTP status (the caller decides what a status means).
//
// This sits below the engine's web-request facility (which knows textures, audio and archives) so
// that the platform kinds' backends, chosen low in the stack, can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/world.h"

namespace quen::engine::http {

struct Request {
  std::string method = "GET";  // GET or POST
  std::string url;             // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // POST
  long timeout_ms = 30000;     // the whole exchange; 0 = no limit
  long connect_timeout_ms = 10000;
  size_t max_answer_bytes = size_t{8} << 20;
};

struct Response {
  // Empty when an answer arrived (of any status); else what went wrong: the transfer's error, a
  // time limit, an answer over the size limit, or "cancelled".
  std::string error;
  long status = 0;
  std::string body;
  bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

class Client {
 public:
  using Done = std::function<void(Response&)>;

  // The current run's client, made on first use; requests still running when the run ends are
  // dropped with it, their callbacks never called.
  static Client& Get();

  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the exchange now; `done` runs on the main thread from a later Step (never inside this
  // call, even for a request refused at once). Returns an id for Cancel.
  uint64_t Start(Request request, Done done);
  // The exchange ends with the error "cancelled", reported at the next Step.
  void Cancel(uint64_t id);
  size_t InFlight() const;
  // Moves every exchange on and reports those that ended: what the frame hook runs.
  void Step();

 private:
  struct Exchange;
  void EnsureHook();
  void Finish(std::unique_ptr<Exchange> exchange);
  static size_t OnWrite(char* data, size_t size, size_t n, void* self);

  void* multi_ = nullptr;  // CURLM*
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::unique_ptr<Exchange>> running_;
  std::vector<std::unique_ptr<Exchange>> finished_;
  FrameStartHook hook_;
};

// Every byte for which `keep` is false written as "%XX".
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));
// "a b&c" → "a%20b%26c": every byte outside the unreserved set escaped.
std::string UrlEncode(std::string_view text);
// Fields as application/x-www-form-urlencoded, in the order given.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields);
// "HTTP 404" style text for a status, for error messages.
std::string StatusText(long status);

}  // namespace quen::engine::http
