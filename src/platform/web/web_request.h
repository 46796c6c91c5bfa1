// Web requests: HTTP(S) through libcurl's multi interface, stepped once per frame from a
// frame-start hook of the world, and "file://" addresses read from disk. Nothing blocks the frame.
//
//   auto req = WebRequest::Get(url);
//   req->SetDownloadFile(path);   // optional: stream the body to a file
//   co_await req->Send();         // in a task: resumes in the frame the request finished
//   if (!req->error().empty()) ...
//
// A request's error text is set for network errors, for HTTP statuses of 400 and above, and when
// a texture or audio receiver cannot decode the body. A request read into memory keeps the body
// of a failed answer (what the server said); the other receivers drop it. A file receiver writes under a temporary name
// beside the target and renames it into place only when the whole body arrived, so the target is
// never left half written; missing folders are made. TLS peers are verified.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/archive/asset_archive.h"
#include "platform/audio/audio_clip.h"
#include "platform/core/task.h"
#include "platform/graphics/texture.h"
#include "platform/core/type_info.h"

namespace quen::engine {

class WebRequestSystem;

class WebRequest : public Reflected {
  QUEN_REFLECT(WebRequest)
 public:
  enum class Receiver { Buffer, File, Texture, AudioClip, AssetArchive };

  static std::shared_ptr<WebRequest> Get(std::string url);
  static std::shared_ptr<WebRequest> Post(std::string url, std::string body,
                                          std::string content_type = "application/octet-stream");
  // Fields sent as application/x-www-form-urlencoded, in key order.
  static std::shared_ptr<WebRequest> PostForm(std::string url, const std::map<std::string, std::string>& fields);
  // The body decoded as a picture; `readable` keeps its pixels after loading.
  static std::shared_ptr<WebRequest> GetTexture(std::string url, bool readable = true,
                                                int format = TextureFormat::RGBA32);
  static std::shared_ptr<WebRequest> GetAudioClip(std::string url, AudioType type);
  // The body opened as an asset archive. With a version above 0 the engine's archive cache is
  // asked first (a hit finishes without a transfer) and a fresh archive is put in it.
  static std::shared_ptr<WebRequest> GetAssetArchive(std::string url, uint32_t version = 0);

  WebRequest(std::string method, std::string url);
  ~WebRequest() override;
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  // Before Send: where the body goes instead of memory.
  void SetDownloadFile(std::string path);
  void SetRequestHeader(const std::string& name, const std::string& value);
  // Whole-transfer limit in seconds; 0 = none. Before Send.
  int timeout = 0;
  // Largest body taken, in bytes; 0 = none. Before Send. A longer answer (or a longer local file)
  // ends with an error saying so, as soon as that is known: nothing of it is kept or decoded.
  uint64_t maxBytes = 0;

  // Starts the request; a second call does nothing. Returns the request, which tasks can await.
  WebRequest& Send();
  bool sent() const { return sent_; }
  bool isDone() const { return done_; }
  // Empty on success.
  const std::string& error() const { return error_; }
  // The HTTP status; 0 for "file://" and for requests that got no answer.
  int64_t responseCode() const { return response_code_; }
  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  Receiver receiver() const { return receiver_; }
  uint64_t downloadedBytes() const { return downloaded_; }

  std::string text() const { return std::string(body_.begin(), body_.end()); }
  const std::vector<uint8_t>& bytes() const { return body_; }
  const std::shared_ptr<Texture2D>& texture() const { return texture_; }
  const std::shared_ptr<AudioClip>& audioClip() const { return clip_; }
  const std::shared_ptr<AssetArchive>& assetArchive() const { return archive_; }

  // Ends a running request with the error "Request aborted"; its partial file is removed.
  void Abort();
  // Release: aborts a running request and drops what it received.
  void Dispose();

  // co_await request: resumes once it is done (sending it first if nobody did).
  struct Awaiter {
    std::shared_ptr<WebRequest> request;
    bool await_ready() const noexcept { return request->done_; }
    void await_suspend(Task::Handle h);
    void await_resume() const noexcept {}
  };
  Awaiter operator co_await();

  // Steps every request in flight: what the frame hook runs. Tests and tools may call it directly.
  static void StepAll();
  // Requests started and not yet finished.
  static size_t InFlight();
  // Aborts everything in flight (tests).
  static void AbortAll();

 private:
  friend class WebRequestSystem;
  WebRequestSystem* system_ = nullptr;  // of the run that writes this request's file
  void Finish(int curl_code, const char* curl_message);
  std::string TooLargeText() const;
  void FinishFile();
  void Complete(std::string error);
  bool OpenTarget();
  void DropTarget();

  std::string method_, url_;
  Receiver receiver_ = Receiver::Buffer;
  std::string body_out_, content_type_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string file_path_, temp_path_;
  std::FILE* file_ = nullptr;
  bool readable_ = true;
  int texture_format_ = TextureFormat::RGBA32;
  AudioType audio_type_ = AudioType::Unknown;

  bool sent_ = false, done_ = false;
  std::string error_;
  int64_t response_code_ = 0;
  uint64_t downloaded_ = 0;
  std::vector<uint8_t> body_;
  std::shared_ptr<Texture2D> texture_;
  std::shared_ptr<AudioClip> clip_;
  std::shared_ptr<AssetArchive> archive_;
  uint32_t archive_version_ = 0;
  void* easy_ = nullptr;      // CURL*, while in flight
  void* header_list_ = nullptr;
  bool write_failed_ = false;
  bool too_large_ = false;

  static size_t OnWrite(char* data, size_t size, size_t n, void* self);
};

// "%41" → "A"; '+' is kept. Bad escapes stay as they are.
std::string PercentDecode(std::string_view text);
std::string FormEncode(const std::map<std::string, std::string>& fields);
// "HTTP/1.1 404 Not Found".
std::string HttpErrorText(int64_t status);


}  // namespace quen::engine
