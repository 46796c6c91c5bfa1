#include "download/web_image_manager.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "assets/asset_sources.h"
#include "download/download_mng.h"
#include "download/image_fade.h"
#include "platform/base/config.h"
#include "platform/base/files.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/graphics/graphics_backend.h"

namespace quen {
namespace {

namespace fs = std::filesystem;
using engine::Sprite;
using engine::Texture2D;
using engine::WebRequest;

constexpr uint64_t kDefaultMaxBytes = 16u << 20;

// UTF-16 code units of UTF-8 text; a byte that starts no valid sequence counts as U+FFFD.
template <class F>
void EachUtf16Unit(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = 0xFFFD;
    if (len > 0 && i + static_cast<size_t>(len) <= s.size()) {
      cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((c >> 6) != 2) {
          len = k;
          cp = 0xFFFD;
          break;
        }
        cp = (cp << 6) | (c & 0x3F);
      }
    } else {
      len = 1;
    }
    i += static_cast<size_t>(len);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      if (!f(static_cast<char16_t>(0xD800 + (cp >> 10)))) return;
      if (!f(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)))) return;
    } else if (!f(static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp))) {
      return;
    }
  }
}

// A whole-picture sprite: pivot in the middle, 100 pixels per unit.
std::shared_ptr<Sprite> PictureSprite(const std::string& name, std::shared_ptr<Texture2D> texture) {
  auto r = engine::Rect(0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height()));
  return std::make_shared<Sprite>(name, std::move(texture), r, engine::Vector2{0.5f, 0.5f}, engine::Vector4{}, 100.f);
}

template <class T>
T* Alive(const std::weak_ptr<engine::Reflected>& w, std::shared_ptr<engine::Reflected>& hold) {
  hold = w.lock();
  return hold && !hold->IsDestroyed() ? static_cast<T*>(hold.get()) : nullptr;
}

}  // namespace

std::string WebImageManager_quen::HashText(std::string_view url) {
  uint32_t first = 5381, second = 5381;
  size_t index = 0;
  EachUtf16Unit(url, [&](char16_t unit) {
    if (unit == 0) return false;
    uint32_t& acc = index++ % 2 == 0 ? first : second;
    acc = (acc * 33u) ^ static_cast<uint32_t>(unit);
    return true;
  });
  return std::to_string(static_cast<int32_t>(first + second * 1566083941u));
}

WebImageManager_quen::WebImageManager_quen() { Instance = this; }

WebImageManager_quen::~WebImageManager_quen() {
  if (engine::Runtime::CurrentOrNull() && Instance.get() == this) Instance = nullptr;
}

void WebImageManager_quen::Awake() {
  ImageCachePath = engine::Application::persistentDataPath() + ImageCacheFolder;
  std::error_code ec;
  fs::create_directories(ImageCachePath, ec);
  if (ec) log::Errorf("cannot make the image cache {}: {}", ImageCachePath, ec.message());
  m_pSpriteDic.clear();
}

std::string WebImageManager_quen::getImageLocalPath(const std::string& url) const { return ImageCachePath + HashText(url); }

std::shared_ptr<WebRequest> WebImageManager_quen::Fetch(const std::string& url) {
  auto request = WebRequest::GetTexture(url, true, CacheTextureFormat());
  auto limit = framework::Config::Global().GetInt("Quen.WebImage", "MaxBytes", static_cast<int64_t>(kDefaultMaxBytes));
  request->maxBytes = limit > 0 ? static_cast<uint64_t>(limit) : kDefaultMaxBytes;
  return request;
}

bool WebImageManager_quen::Fetched(const WebRequest& request) {
  const auto& t = request.texture();
  if (request.error().empty() && t && t->width() != 8 && t->height() != 8) return true;
  log::Info("download image error:" + request.error());
  return false;
}

bool WebImageManager_quen::Store(const std::string& url, const Texture2D& texture) const {
  std::vector<uint8_t> png = texture.EncodeToPNG();
  if (png.empty()) return false;  // a backend without pixels has nothing to keep
  std::string error;
  if (WriteFileAtomically(getImageLocalPath(url), png, &error)) return true;
  log::Error("web image " + url + ": " + error);
  return false;
}

std::shared_ptr<Texture2D> WebImageManager_quen::ReadCacheFile(const std::string& url) const {
  const std::string path = getImageLocalPath(url);
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  auto texture = Texture2D::Decode(bytes, CacheTextureFormat(), &error);
  if (!texture) log::Errorf("{}: {}", path, error);
  return texture;
}

void WebImageManager_quen::LoadTexture(Image* image, std::shared_ptr<Sprite> sprite, bool isNativeSize, float width,
                                       float height, bool fadeIn) {
  if (!image || !sprite) return;
  image->sprite = std::move(sprite);
  if (fadeIn) FadeInImage(*image);
  if (isNativeSize) {
    image->SetNativeSize();
  } else if (width > 0) {
    if (engine::RectTransform* rt = image->rectTransform()) rt->sizeDelta = {width, height > 0 ? height : width};
  }
}

void WebImageManager_quen::LoadTexture(RawImage* rawImage, std::shared_ptr<Texture2D> texture) {
  if (!rawImage || !texture) return;
  rawImage->texture = std::move(texture);
  FadeInImage(*rawImage);
}

bool WebImageManager_quen::ShowKept(const std::string& url, Image* image, bool isNativeSize, float width, float height,
                                    bool fadeIn) {
  auto it = m_pSpriteDic.find(url);
  if (it == m_pSpriteDic.end()) return false;
  LoadTexture(image, it->second, isNativeSize, width, height, fadeIn);
  return true;
}

void WebImageManager_quen::SetSynchWebImage(const std::string& url, Image* image, bool isNativeSize, float width,
                                            float height, bool fadeIn) {
  if (!image || ShowKept(url, image, isNativeSize, width, height, fadeIn)) return;
  std::error_code ec;
  if (!fs::exists(getImageLocalPath(url), ec)) {
    StartTask(DownloadImage(url, image->weak_from_this(), isNativeSize, width, height, fadeIn));
    return;
  }
  // Read now, shown now, and not kept: the next call reads the file again.
  if (auto texture = ReadCacheFile(url))
    LoadTexture(image, PictureSprite(HashText(url), std::move(texture)), isNativeSize, width, height, fadeIn);
}

void WebImageManager_quen::SetAsyncWebImage(const std::string& url, Image* image, bool isNativeSize, float width,
                                            float height, bool fadeIn) {
  if (!image || ShowKept(url, image, isNativeSize, width, height, fadeIn)) return;
  std::error_code ec;
  if (fs::exists(getImageLocalPath(url), ec))
    StartTask(LoadLocalImage(url, image->weak_from_this(), isNativeSize, width, height, fadeIn));
  else
    StartTask(DownloadImage(url, image->weak_from_this(), isNativeSize, width, height, fadeIn));
}

void WebImageManager_quen::SetAsyncWebImage(const std::string& url, RawImage* rawImage) {
  std::weak_ptr<engine::Reflected> target = rawImage ? rawImage->weak_from_this() : std::weak_ptr<engine::Reflected>();
  std::error_code ec;
  // The raw-image form downloads and keeps the file even when there is no image to show it in.
  if (fs::exists(getImageLocalPath(url), ec))
    StartTask(LoadLocalImage(url, std::move(target)));
  else
    StartTask(DownloadImage(url, std::move(target)));
}

engine::Task WebImageManager_quen::DownloadImage(std::string url, std::weak_ptr<engine::Reflected> image, bool isNativeSize,
                                                 float width, float height, bool fadeIn) {
  log::Info("downloading new image:" + HashText(url));
  auto request = Fetch(url);
  co_await request->Send();
  if (!Fetched(*request)) {
    request->Dispose();
    co_return;
  }
  std::shared_ptr<Texture2D> texture = request->texture();
  Store(url, *texture);
  std::shared_ptr<engine::Reflected> hold;
  Image* target = Alive<Image>(image, hold);
  if (!target) {
    request->Dispose();  // nobody to show it: the texture goes with the request
    co_return;
  }
  auto sprite = PictureSprite(HashText(url), std::move(texture));
  LoadTexture(target, sprite, isNativeSize, width, height, fadeIn);
  m_pSpriteDic.try_emplace(url, std::move(sprite));
  request->Dispose();
}

engine::Task WebImageManager_quen::DownloadImage(std::string url, std::weak_ptr<engine::Reflected> rawImage) {
  auto request = Fetch(url);
  co_await request->Send();
  if (!Fetched(*request)) {
    request->Dispose();
    co_return;
  }
  Store(url, *request->texture());
  std::shared_ptr<engine::Reflected> hold;
  if (RawImage* target = Alive<RawImage>(rawImage, hold)) LoadTexture(target, request->texture());
  request->Dispose();
}

engine::Task WebImageManager_quen::LoadLocalImage(std::string url, std::weak_ptr<engine::Reflected> image, bool isNativeSize,
                                                  float width, float height, bool fadeIn) {
  std::shared_ptr<engine::Reflected> hold;
  if (!Alive<Image>(image, hold)) co_return;
  hold.reset();
  const std::string address = "file:///" + ImageCachePath + HashText(url);
  log::Info("getting local image:" + address);
  auto request = Fetch(address);
  co_await request->Send();
  std::shared_ptr<Texture2D> texture = request->texture();
  std::string error = request->error();
  request->Dispose();
  if (!texture) {
    log::Errorf("{}: {}", getImageLocalPath(url), error);
    co_return;
  }
  auto sprite = PictureSprite(HashText(url), std::move(texture));
  if (Image* target = Alive<Image>(image, hold)) LoadTexture(target, sprite, isNativeSize, width, height, fadeIn);
  m_pSpriteDic.try_emplace(url, std::move(sprite));
}

engine::Task WebImageManager_quen::LoadLocalImage(std::string url, std::weak_ptr<engine::Reflected> rawImage) {
  std::shared_ptr<engine::Reflected> hold;
  if (!Alive<RawImage>(rawImage, hold)) co_return;
  hold.reset();
  auto request = Fetch("file:///" + ImageCachePath + HashText(url));
  co_await request->Send();
  if (RawImage* target = Alive<RawImage>(rawImage, hold)) LoadTexture(target, request->texture());
  request->Dispose();
}

void WebImageManager_quen::startDownloadWebImage(const std::string& url, DoneCallback retFunc) {
  std::error_code ec;
  if (fs::exists(getImageLocalPath(url), ec)) {
    if (retFunc) retFunc(url, std::nullopt);
    return;
  }
  StartTask(DownloadWebImage(url, std::move(retFunc)));
}

engine::Task WebImageManager_quen::DownloadWebImage(std::string url, DoneCallback retFunc) {
  auto request = Fetch(url);
  co_await request->Send();
  if (Fetched(*request)) {
    Store(url, *request->texture());
    request->Dispose();
    if (retFunc) retFunc(url, std::nullopt);
    co_return;
  }
  std::string error = request->error();
  request->Dispose();
  if (retFunc) retFunc(url, error);
}

std::shared_ptr<Sprite> WebImageManager_quen::getWebImageSprite(const std::string& imgUrl) const {
  std::error_code ec;
  if (!fs::exists(getImageLocalPath(imgUrl), ec)) return nullptr;
  auto texture = ReadCacheFile(imgUrl);
  return texture ? Sprite::Create(HashText(imgUrl), std::move(texture)) : nullptr;
}

// ---------------------------------------------------------------- LoadImageHelper_quen

LoadImageHelper_quen* LoadImageHelper_quen::getInstance() {
  return engine::FindRecordedComponent<LoadImageHelper_quen>(m_pMainObject, m_pContainer);
}

void LoadImageHelper_quen::Start() {
  m_pMainObject = gameObject()->weak_from_this();
  m_pContainer = std::weak_ptr<engine::Reflected>();
}

void LoadImageHelper_quen::LoadImage(engine::UI::Image* image, const std::string& url) {
  if (url.empty()) return;
  DownloadMng_quen* base = DownloadMng_quen::getInstance();
  if (!base) {
    log::Error("LoadImageHelper_quen.LoadImage " + url + ": there is no download manager in the scene");
    return;
  }
  std::weak_ptr<engine::Reflected> target = image ? image->weak_from_this() : std::weak_ptr<engine::Reflected>();
  StartTask(base->LoadImage(url, [target, url](std::shared_ptr<Texture2D> texture) {
    std::shared_ptr<engine::Reflected> hold;
    auto* img = Alive<engine::UI::Image>(target, hold);
    if (!texture || !img) return;
    img->sprite = Sprite::Create(url.substr(url.find_last_of('/') + 1), std::move(texture));
    img->SetNativeSize();
  }));
}

void LoadImageHelper_quen::DownloadFile(const std::string& url, const std::string& filePath) {
  if (url.empty()) return;
  DownloadMng_quen* base = DownloadMng_quen::getInstance();
  if (!base) {
    log::Error("LoadImageHelper_quen.DownloadFile " + url + ": there is no download manager in the scene");
    return;
  }
  StartTask(base->DownloadFile(url, filePath, nullptr));
}

}  // namespace quen
