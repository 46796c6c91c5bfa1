#include "platform/web/web_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>


#include "platform/base/log.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"
#include "platform/http/http_client.h"

namespace quen::engine {

namespace fs = std::filesystem;

// Owns the curl multi handle, every request in flight (a request stays alive while it runs even
// if its starter dropped it) and the names of the temporary files being written. They go in one
// order: when the system ends (at exit, with downloads under way) it ends every request in flight
// first, removing its temporary file, and only then its own records; a request destroyed later
// holds no temporary file and no longer reaches the system. There is one per run, made by its
// first request and ended with the run. The frame hook is put back whenever the world's hooks
// were cleared.
class WebRequestSystem {
 public:
  static WebRequestSystem& Get() { return Runtime::Current().Service<WebRequestSystem>(); }

  WebRequestSystem() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
  }
  ~WebRequestSystem() {
    // Ended as aborted: their temporary files go now, and nothing later finds them running.
    auto running = std::move(running_);
    auto local = std::move(local_);
    auto answered = std::move(answered_);
    for (auto& [easy, r] : running) {
      curl_multi_remove_handle(multi_, easy);
      r->Complete("Request aborted");
    }
    for (auto& r : local) r->Complete("Request aborted");
    for (auto& r : answered) r->Complete("Request aborted");
    curl_multi_cleanup(multi_);
  }

  void Start(std::shared_ptr<WebRequest> request) {
    EnsureHook();
    if (request->url_.rfind("file://", 0) == 0) {
      local_.push_back(std::move(request));
      return;
    }
    CURL* easy = static_cast<CURL*>(request->easy_);
    running_[easy] = std::move(request);
    curl_multi_add_handle(multi_, easy);
    // Start the transfer now rather than at the next frame: it saves a frame of latency per request.
    int still = 0;
    curl_multi_perform(multi_, &still);
  }

  void Remove(WebRequest* request) {
    if (request->easy_) {
      CURL* easy = static_cast<CURL*>(request->easy_);
      curl_multi_remove_handle(multi_, easy);
      auto it = running_.find(easy);
      if (it != running_.end()) {
        auto hold = std::move(it->second);  // keeps the request alive until we return
        running_.erase(it);
      }
    }
    std::erase_if(local_, [&](const std::shared_ptr<WebRequest>& r) { return r.get() == request; });
    std::erase_if(answered_, [&](const std::shared_ptr<WebRequest>& r) { return r.get() == request; });
  }

  void Step() {
    // Local files first: they were queued in an earlier frame, so they finish one frame later at
    // the earliest, as network requests do.
    auto answered = std::move(answered_);
    answered_.clear();
    for (auto& r : answered) r->Complete("");
    auto local = std::move(local_);
    local_.clear();
    for (auto& r : local) ReadLocal(*r);
    if (running_.empty()) return;
    int still = 0;
    curl_multi_perform(multi_, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = running_.find(easy);
      if (it == running_.end()) continue;
      std::shared_ptr<WebRequest> request = std::move(it->second);
      running_.erase(it);
      curl_multi_remove_handle(multi_, easy);
      request->Finish(code, curl_easy_strerror(code));
    }
  }

  // A request answered without a transfer still finishes in a later frame, as any other.
  void FinishLater(std::shared_ptr<WebRequest> request) {
    EnsureHook();
    answered_.push_back(std::move(request));
  }

  size_t InFlight() const { return running_.size() + local_.size() + answered_.size(); }

  void AbortAll() {
    std::vector<std::shared_ptr<WebRequest>> all(local_.begin(), local_.end());
    all.insert(all.end(), answered_.begin(), answered_.end());
    for (auto& [easy, r] : running_) all.push_back(r);
    for (auto& r : all) r->Abort();
  }

  // A temporary name beside `target`, unused by any download now: one name per target, so what a
  // killed run left behind is simply overwritten by the next download of that file; a second
  // download of the same target at the same time gets its own name.
  std::string ClaimTemp(const std::string& target) {
    std::string temp = target + ".download";
    if (!temps_.insert(temp).second) {
      temp = fmt::format("{}.{}.download", target, ++temp_counter_);
      temps_.insert(temp);
    }
    return temp;
  }
  void ReleaseTemp(const std::string& temp) { temps_.erase(temp); }


 private:

  void EnsureHook() {
    hook_.Ensure([this] { Step(); });
  }

  static void ReadLocal(WebRequest& r) {
    fs::path path(PercentDecode(std::string_view(r.url_).substr(7)));
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      r.Complete("Cannot read file: " + path.string());
      return;
    }
    if (r.maxBytes > 0 && fs::file_size(path, ec) > r.maxBytes) {
      r.Complete(r.TooLargeText());
      return;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      r.Complete("Cannot read file: " + path.string());
      return;
    }
    r.downloaded_ = data.size();
    if (r.receiver_ == WebRequest::Receiver::File) {
      if (!data.empty() && std::fwrite(data.data(), 1, data.size(), r.file_) != data.size()) r.write_failed_ = true;
      r.FinishFile();
      return;
    }
    r.body_ = std::move(data);
    r.Complete("");
  }

  CURLM* multi_ = nullptr;
  std::map<CURL*, std::shared_ptr<WebRequest>> running_;
  std::vector<std::shared_ptr<WebRequest>> local_;
  std::vector<std::shared_ptr<WebRequest>> answered_;
  FrameStartHook hook_;
  std::set<std::string> temps_;  // temporary files being written now
  uint64_t temp_counter_ = 0;
};

std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string FormEncode(const std::map<std::string, std::string>& fields) {
  return http::FormEncode({fields.begin(), fields.end()});
}

std::string HttpErrorText(int64_t status) { return http::StatusText(static_cast<long>(status)); }

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) { return std::make_shared<WebRequest>("GET", std::move(url)); }

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, std::string body, std::string content_type) {
  auto r = std::make_shared<WebRequest>("POST", std::move(url));
  r->body_out_ = std::move(body);
  r->content_type_ = std::move(content_type);
  return r;
}

std::shared_ptr<WebRequest> WebRequest::PostForm(std::string url, const std::map<std::string, std::string>& fields) {
  return Post(std::move(url), FormEncode(fields), "application/x-www-form-urlencoded");
}

std::shared_ptr<WebRequest> WebRequest::GetTexture(std::string url, bool readable, int format) {
  auto r = Get(std::move(url));
  r->receiver_ = Receiver::Texture;
  r->readable_ = readable;
  r->texture_format_ = format;
  return r;
}

std::shared_ptr<WebRequest> WebRequest::GetAssetArchive(std::string url, uint32_t version) {
  auto r = Get(std::move(url));
  r->receiver_ = Receiver::AssetArchive;
  r->archive_version_ = version;
  return r;
}

std::shared_ptr<WebRequest> WebRequest::GetAudioClip(std::string url, AudioType type) {
  auto r = Get(std::move(url));
  r->receiver_ = Receiver::AudioClip;
  r->audio_type_ = type;
  return r;
}

WebRequest::WebRequest(std::string method, std::string url) : method_(std::move(method)), url_(std::move(url)) {}

WebRequest::~WebRequest() {
  DropTarget();
  if (header_list_) curl_slist_free_all(static_cast<curl_slist*>(header_list_));
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

void WebRequest::SetDownloadFile(std::string path) {
  if (sent_) return;
  receiver_ = Receiver::File;
  file_path_ = std::move(path);
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  if (!sent_) headers_.emplace_back(name, value);
}

bool WebRequest::OpenTarget() {
  std::error_code ec;
  fs::path target(file_path_);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec) {
    Complete(fmt::format("Cannot create folder {}: {}", target.parent_path().string(), ec.message()));
    return false;
  }
  temp_path_ = system_->ClaimTemp(file_path_);
  file_ = std::fopen(temp_path_.c_str(), "wb");
  if (!file_) {
    system_->ReleaseTemp(temp_path_);
    temp_path_.clear();
    Complete(fmt::format("Cannot write file {}", file_path_));
    return false;
  }
  return true;
}

void WebRequest::DropTarget() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_path_.empty()) {
    std::error_code ec;
    fs::remove(temp_path_, ec);
    if (system_) system_->ReleaseTemp(temp_path_);
    temp_path_.clear();
  }
}

WebRequest& WebRequest::Send() {
  if (sent_) return *this;
  sent_ = true;
  system_ = &WebRequestSystem::Get();
  if (receiver_ == Receiver::File && !OpenTarget()) return *this;
  auto self = std::static_pointer_cast<WebRequest>(shared_from_this());
  if (receiver_ == Receiver::AssetArchive && archive_version_ > 0) {
    if (auto cached = ArchiveCache::Find(url_, archive_version_)) {
      archive_ = std::move(cached);
      system_->FinishLater(std::move(self));
      return *this;
    }
  }
  if (url_.rfind("file://", 0) == 0) {
    system_->Start(std::move(self));
    return *this;
  }
  CURL* easy = curl_easy_init();
  if (!easy) {
    Complete("Cannot create request");
    return *this;
  }
  easy_ = easy;
  curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (timeout > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(timeout));
  // An announced length past the limit is refused before the body comes.
  if (maxBytes > 0) curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WebRequest::OnWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_slist* list = nullptr;
  for (const auto& [k, v] : headers_) list = curl_slist_append(list, (k + ": " + v).c_str());
  if (method_ == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_out_.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_out_.size()));
    list = curl_slist_append(list, ("Content-Type: " + content_type_).c_str());
  }
  header_list_ = list;
  if (list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  system_->Start(std::move(self));
  return *this;
}

size_t WebRequest::OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* self = static_cast<WebRequest*>(user);
  size_t bytes = size * n;
  // An error page is not the file, the picture or the sound: stop at the first byte of a failed
  // answer. A plain buffer keeps it, for callers that read what the server said.
  long status = 0;
  curl_easy_getinfo(static_cast<CURL*>(self->easy_), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && self->receiver_ != Receiver::Buffer) {
    self->response_code_ = status;
    return CURL_WRITEFUNC_ERROR;
  }
  if (self->maxBytes > 0 && self->downloaded_ + bytes > self->maxBytes) {
    self->too_large_ = true;
    return CURL_WRITEFUNC_ERROR;
  }
  self->downloaded_ += bytes;
  if (self->receiver_ == Receiver::File) {
    if (std::fwrite(data, 1, bytes, self->file_) != bytes) {
      self->write_failed_ = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
  }
  self->body_.insert(self->body_.end(), data, data + bytes);
  return bytes;
}

void WebRequest::Finish(int curl_code, const char* curl_message) {
  long status = 0;
  curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_RESPONSE_CODE, &status);
  response_code_ = status;
  if (status >= 400) {
    Complete(HttpErrorText(status));
    return;
  }
  if (too_large_ || curl_code == CURLE_FILESIZE_EXCEEDED) {
    Complete(TooLargeText());
    return;
  }
  if (write_failed_) {
    Complete(fmt::format("Cannot write file {}", file_path_));
    return;
  }
  if (curl_code != CURLE_OK) {
    Complete(curl_message ? curl_message : "network error");
    return;
  }
  if (receiver_ == Receiver::File) {
    FinishFile();
    return;
  }
  Complete("");
}

std::string WebRequest::TooLargeText() const { return fmt::format("The answer is larger than {} bytes", maxBytes); }

void WebRequest::FinishFile() {
  if (write_failed_ || std::fflush(file_) != 0 || std::fclose(file_) != 0) {
    file_ = nullptr;
    Complete(fmt::format("Cannot write file {}", file_path_));
    return;
  }
  file_ = nullptr;
  std::error_code ec;
  fs::rename(temp_path_, file_path_, ec);
  if (ec) {
    Complete(fmt::format("Cannot write file {}: {}", file_path_, ec.message()));
    return;
  }
  if (system_) system_->ReleaseTemp(temp_path_);
  temp_path_.clear();
  Complete("");
}

// Every ending comes through here: decoders run on a success, partial files go on a failure.
void WebRequest::Complete(std::string error) {
  if (error.empty() && receiver_ == Receiver::Texture) {
    texture_ = Texture2D::Decode(body_, texture_format_, &error);
    if (texture_ && !readable_) texture_->MakeNoLongerReadable();
  } else if (error.empty() && receiver_ == Receiver::AudioClip) {
    clip_ = AudioClip::Decode(body_, audio_type_, &error);
  } else if (error.empty() && receiver_ == Receiver::AssetArchive && !archive_) {
    try {
      archive_ = AssetArchive::LoadFromMemory(std::string(body_.begin(), body_.end()), url_);
      if (archive_version_ > 0) ArchiveCache::Put(url_, archive_version_, archive_);
    } catch (const std::exception& e) {
      error = std::string("not an asset archive: ") + e.what();
    }
  }
  error_ = std::move(error);
  if (!error_.empty()) DropTarget();
  done_ = true;
  system_ = nullptr;  // a finished request no longer belongs to its run's transfers
}

void WebRequest::Abort() {
  if (done_) return;
  if (!sent_) {
    sent_ = true;
    Complete("Request aborted");
    return;
  }
  auto hold = std::static_pointer_cast<WebRequest>(shared_from_this());
  if (system_) system_->Remove(this);
  Complete("Request aborted");
}

void WebRequest::Dispose() {
  Abort();
  body_.clear();
  body_.shrink_to_fit();
  if (easy_) {
    curl_easy_cleanup(static_cast<CURL*>(easy_));
    easy_ = nullptr;
  }
}

WebRequest::Awaiter WebRequest::operator co_await() {
  return Awaiter{std::static_pointer_cast<WebRequest>(shared_from_this())};
}

void WebRequest::Awaiter::await_suspend(Task::Handle h) {
  request->Send();
  std::weak_ptr<Reflected> weak = request;
  h.promise().wait = TaskWait{TaskWait::Kind::Condition, 0, 0,
                              [weak] {
                                auto r = std::static_pointer_cast<WebRequest>(weak.lock());
                                return !r || r->isDone();
                              },
                              {}};
}

void WebRequest::StepAll() { WebRequestSystem::Get().Step(); }
size_t WebRequest::InFlight() { return WebRequestSystem::Get().InFlight(); }
void WebRequest::AbortAll() { WebRequestSystem::Get().AbortAll(); }

}  // namespace quen::engine
