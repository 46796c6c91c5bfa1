#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include "platform/core/runtime.h"
#include "platform/core/world.h"

namespace quen::engine::http {

struct Client::Exchange {
  uint64_t id = 0;
  Request request;
  Done done;
  Response response;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  bool too_large = false;

  ~Exchange() {
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

Client& Client::Get() { return Runtime::Current().Service<Client>(); }

Client::Client() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
}

Client::~Client() {
  for (auto& [id, e] : running_) curl_multi_remove_handle(static_cast<CURLM*>(multi_), e->easy);
  running_.clear();
  finished_.clear();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void Client::EnsureHook() {
  hook_.Ensure([this] { Step(); });
}

size_t Client::OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* e = static_cast<Exchange*>(user);
  size_t bytes = size * n;
  if (e->response.body.size() + bytes > e->request.max_answer_bytes) {
    e->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  e->response.body.append(data, bytes);
  return bytes;
}

uint64_t Client::Start(Request request, Done done) {
  EnsureHook();
  auto e = std::make_unique<Exchange>();
  e->id = next_id_++;
  e->request = std::move(request);
  e->done = std::move(done);
  uint64_t id = e->id;
  const Request& r = e->request;
  bool http = r.url.rfind("http://", 0) == 0 || r.url.rfind("https://", 0) == 0;
  if (!http) {
    e->response.error = "not an http(s) address";
    finished_.push_back(std::move(e));
    return id;
  }
  if (r.method != "GET" && r.method != "POST") {
    e->response.error = "unsupported method " + r.method;
    finished_.push_back(std::move(e));
    return id;
  }
  e->easy = curl_easy_init();
  if (!e->easy) {
    e->response.error = "cannot create a transfer";
    finished_.push_back(std::move(e));
    return id;
  }
  CURL* easy = e->easy;
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (r.connect_timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, r.connect_timeout_ms);
  if (r.timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, r.timeout_ms);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Client::OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, e.get());
  for (const auto& [k, v] : r.headers) e->headers = curl_slist_append(e->headers, (k + ": " + v).c_str());
  if (r.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    // No "Expect: 100-continue" round trip for larger bodies.
    e->headers = curl_slist_append(e->headers, "Expect:");
  }
  if (e->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, e->headers);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, e.get());
  curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
  running_.emplace(id, std::move(e));
  // Starting the transfer now rather than at the next frame saves a frame per exchange.
  int still = 0;
  curl_multi_perform(static_cast<CURLM*>(multi_), &still);
  return id;
}

void Client::Cancel(uint64_t id) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  std::unique_ptr<Exchange> e = std::move(it->second);
  running_.erase(it);
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), e->easy);
  e->response = Response{"cancelled", 0, {}};
  finished_.push_back(std::move(e));
}

size_t Client::InFlight() const { return running_.size() + finished_.size(); }

void Client::Finish(std::unique_ptr<Exchange> e) { finished_.push_back(std::move(e)); }

void Client::Step() {
  if (!running_.empty()) {
    CURLM* multi = static_cast<CURLM*>(multi_);
    int still = 0;
    curl_multi_perform(multi, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Exchange* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, msg->easy_handle);
      if (!raw) continue;
      auto it = running_.find(raw->id);
      if (it == running_.end()) continue;
      std::unique_ptr<Exchange> e = std::move(it->second);
      running_.erase(it);
      long status = 0;
      curl_easy_getinfo(e->easy, CURLINFO_RESPONSE_CODE, &status);
      e->response.status = status;
      if (e->too_large)
        e->response.error = fmt::format("answer larger than {} bytes", e->request.max_answer_bytes);
      else if (code != CURLE_OK)
        e->response.error = curl_easy_strerror(code);
      Finish(std::move(e));
    }
  }
  // Callbacks run last, on a list of their own: a callback may start or cancel exchanges.
  std::vector<std::unique_ptr<Exchange>> done = std::move(finished_);
  finished_.clear();
  for (auto& e : done)
    if (e->done) e->done(e->response);
}

std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

std::string UrlEncode(std::string_view text) {
  return PercentEncode(text, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
  });
}

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out.push_back('&');
    out += UrlEncode(k);
    out.push_back('=');
    out += UrlEncode(v);
  }
  return out;
}

std::string StatusText(long status) {
  static const std::map<long, const char*> reasons = {
      {400, "Bad Request"},           {401, "Unauthorized"},          {403, "Forbidden"},
      {404, "Not Found"},             {405, "Method Not Allowed"},    {408, "Request Timeout"},
      {410, "Gone"},                  {416, "Range Not Satisfiable"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {502, "Bad Gateway"},           {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  auto it = reasons.find(status);
  return it == reasons.end() ? fmt::format("HTTP/1.1 {}", status) : fmt::format("HTTP/1.1 {} {}", status, it->second);
}

}  // namespace quen::engine::http
