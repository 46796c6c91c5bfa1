// WebImageManager_quen: pictures given by URL, shown in UI images. A picture is fetched once; its
// PNG copy is kept in "/ImageCache/" under the persistent data folder, named by the URL's hash
// (written under a temporary name and renamed, so a cache file is whole or absent); sprites made
// for images are kept in memory by URL. LoadImageHelper_quen shows pictures of the download root
// and fetches single files into it.
//
// A fetch succeeds when it has no error text and the decoded picture has no side of exactly 8
// pixels (the size a picture that failed to decode is given). Answers larger than the setting
// "Quen.WebImage"/"MaxBytes" (bytes, 16 MiB by default) fail as well: nothing of them is kept.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/object.h"
#include "platform/core/runtime.h"
#include "platform/core/script_stack.h"
#include "platform/core/task.h"
#include "platform/graphics/sprite.h"
#include "platform/ui/ui_components.h"
#include "platform/web/web_request.h"

namespace quen {

class WebImageManager_quen : public engine::Behaviour {
  QUEN_REFLECT(WebImageManager_quen)
 public:
  using Image = engine::UI::Image;
  using RawImage = engine::UI::RawImage;
  // Called with the URL, and with the error text after it when the fetch failed.
  using DoneCallback = std::function<void(const std::string& url, const std::optional<std::string>& error)>;

  static constexpr const char* ImageCacheFolder = "/ImageCache/";
  static inline engine::RunLocal<WebImageManager_quen*> Instance{nullptr};

  std::string ImageCachePath;
  std::map<std::string, std::shared_ptr<engine::Sprite>> m_pSpriteDic;

  WebImageManager_quen();
  ~WebImageManager_quen() override;
  void Awake() override;

  void SetSynchWebImage(const std::string& url, Image* image, bool isNativeSize, float width, float height, bool fadeIn);
  void SetAsyncImage(const std::string& url, Image* image, bool isNativeSize) {
    SetAsyncWebImage(url, image, isNativeSize, 0, 0, true);
  }
  void SetAsyncWebImage(const std::string& url, Image* image, bool isNativeSize, float width, float height, bool fadeIn);
  void SetAsyncImage(const std::string& url, RawImage* rawImage) { SetAsyncWebImage(url, rawImage); }
  void SetAsyncWebImage(const std::string& url, RawImage* rawImage);
  void startDownloadWebImage(const std::string& url, DoneCallback retFunc);
  std::string getImageLocalPath(const std::string& url) const;
  std::shared_ptr<engine::Sprite> getWebImageSprite(const std::string& imgUrl) const;

  // The decimal text of the URL's 32-bit hash over its UTF-16 code units: the cache file's name.
  static std::string HashText(std::string_view url);

  engine::Task DownloadImage(std::string url, std::weak_ptr<engine::Reflected> image, bool isNativeSize, float width,
                             float height, bool fadeIn);
  engine::Task DownloadImage(std::string url, std::weak_ptr<engine::Reflected> rawImage);
  engine::Task LoadLocalImage(std::string url, std::weak_ptr<engine::Reflected> image, bool isNativeSize, float width,
                              float height, bool fadeIn);
  engine::Task LoadLocalImage(std::string url, std::weak_ptr<engine::Reflected> rawImage);
  engine::Task DownloadWebImage(std::string url, DoneCallback retFunc);
  void LoadTexture(Image* image, std::shared_ptr<engine::Sprite> sprite, bool isNativeSize, float width, float height,
                   bool fadeIn);
  void LoadTexture(RawImage* rawImage, std::shared_ptr<engine::Texture2D> texture);

 private:
  // A request for the URL with the size limit; nothing else is asked of the facility.
  static std::shared_ptr<engine::WebRequest> Fetch(const std::string& url);
  // Whether a finished fetch brought a picture (see above); a failure is logged as the fetch's
  // error text.
  static bool Fetched(const engine::WebRequest& request);
  // Writes the PNG of the texture as the URL's cache file; false (logged) when it cannot.
  bool Store(const std::string& url, const engine::Texture2D& texture) const;
  std::shared_ptr<engine::Texture2D> ReadCacheFile(const std::string& url) const;
  // Shows the sprite kept for the URL, if there is one.
  bool ShowKept(const std::string& url, Image* image, bool isNativeSize, float width, float height, bool fadeIn);
};

class LoadImageHelper_quen : public engine::Behaviour {
  QUEN_REFLECT(LoadImageHelper_quen)
 public:
  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pMainObject{};
  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pContainer{};
  static LoadImageHelper_quen* getInstance();

  void Start() override;
  // A picture under the download root (a path relative to it) as the image's sprite, at its
  // native size; nothing for an empty url, nor when no picture comes back.
  void LoadImage(engine::UI::Image* image, const std::string& url);
  // Fetches `url` into the download root + "/" + filePath (no completion callback).
  void DownloadFile(const std::string& url, const std::string& filePath);
};

}  // namespace quen
