// WebImageManager_quen and LoadImageHelper_quen against a content server on loopback: the cache
// file's name, memory then disk then network, sizing and the fade, the raw-image and callback
// forms, and answers that are not pictures, are missing or are too large.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "download/download_mng.h"
#include "download/web_image_manager.h"
#include "platform/base/log.h"
#include "platform/core/world.h"
#include "tests/support/lua_layer_fixture.h"
#include "tests/support/utf16_reference.h"
#include "tools/contentserver/content_server.h"

namespace quen::test {
namespace {

namespace fs = std::filesystem;
using engine::UI::Image;
using engine::UI::RawImage;

std::string Png(int w, int h, engine::Color c = {0.2f, 0.6f, 0.9f, 1}) {
  engine::Texture2D t(w, h);
  t.FillRect(0, 0, w, h, c);
  auto png = t.EncodeToPNG();
  return std::string(png.begin(), png.end());
}

// The hash as its definition reads, over the text's UTF-16 code units.
std::string ReferenceHash(const std::string& text) {
  uint32_t a = 5381, b = 5381;
  std::u16string units = Utf8ToUtf16(text);
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) (i % 2 ? b : a) = ((i % 2 ? b : a) * 33u) ^ units[i];
  return std::to_string(static_cast<int32_t>(a + b * 1566083941u));
}

class WebImageTest : public LuaLayerTest {
 protected:
  WebImageTest() : LuaLayerTest(&DownloadTypes) {
    WriteFile(dir_ / "site/avatar.png", Png(40, 30));
    WriteFile(dir_ / "site/eight.png", Png(8, 20));
    WriteFile(dir_ / "site/notapicture.png", "<html>not found, but said with a 200</html>");
    WriteFile(dir_ / "site/big.png", Png(600, 600, {0.5f, 0.5f, 0.5f, 1}) + std::string(200000, '\0'));
    EXPECT_TRUE(server_.Start());
    StartScene();
  }
  void StartScene() {
    engine::GameObject::Create("DownloadMng")->AddComponent<DownloadMng_quen>();
    web_ = engine::GameObject::Create("WebImageManager")->AddComponent<WebImageManager_quen>();
    helper_ = engine::GameObject::Create("LoadImageHelper")->AddComponent<LoadImageHelper_quen>();
    engine::World::Get().RunFrame();
  }
  Image* NewImage() {
    engine::GameObject* go = engine::GameObject::Create("Picture");
    go->AddComponent<engine::RectTransform>()->sizeDelta = {10, 10};
    return go->AddComponent<Image>();
  }
  // Frames on the virtual clock until `done`, for up to five seconds of real time (the server and
  // the requests do not keep the clock's time).
  static void FramesUntil(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !done() && std::chrono::steady_clock::now() < end;) {
      engine::World::Get().RunFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) engine::World::Get().RunFrame();
  }
  std::string Url(const std::string& file) { return server_.url() + file; }
  fs::path CacheFile(const std::string& url) { return dir_ / "data/ImageCache" / ReferenceHash(url); }
  size_t CacheFiles() {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir_ / "data/ImageCache")) n += e.is_regular_file();
    return n;
  }

  contentserver::ContentServer server_{dir_ / "site"};
  WebImageManager_quen* web_;
  LoadImageHelper_quen* helper_;
};

TEST_F(WebImageTest, TheCacheFileIsNamedByTheUrlsHash) {
  EXPECT_EQ(WebImageManager_quen::HashText("abc"), "1099313834");
  EXPECT_EQ(WebImageManager_quen::HashText(""), "371857150");
  for (std::string url : {"http://cdn.example/avatars/1234.png", "https://x.test/头像/小猫.jpg?size=120",
                          "http://a.test/\xF0\x9F\x8E\xB0.png", "odd"}) {
    EXPECT_EQ(WebImageManager_quen::HashText(url), ReferenceHash(url)) << url;
  }
  EXPECT_EQ(WebImageManager_quen::HashText(std::string("ab\0cd", 5)), WebImageManager_quen::HashText("ab")) << "a NUL ends the walk";
  EXPECT_EQ(WebImageManager_quen::Instance, web_);
  EXPECT_EQ(web_->ImageCachePath, (dir_ / "data").string() + "/ImageCache/");
  EXPECT_TRUE(fs::is_directory(dir_ / "data/ImageCache")) << "made when the manager is created";
  EXPECT_EQ(web_->getImageLocalPath("abc"), web_->ImageCachePath + "1099313834");
}

TEST_F(WebImageTest, ASecondRequestComesFromMemoryThenFromDiskWithoutTheServer) {
  const std::string url = Url("avatar.png");
  Image* first = NewImage();
  web_->SetAsyncImage(url, first, true);
  FramesUntil([&] { return first->sprite != nullptr; });
  ASSERT_TRUE(first->sprite);
  EXPECT_EQ(first->rectTransform()->sizeDelta, (engine::Vector2{40, 30})) << "its native size";
  EXPECT_EQ(server_.RequestCount("/avatar.png"), 1);
  ASSERT_TRUE(fs::exists(CacheFile(url)));
  std::string error;
  auto kept = engine::Texture2D::Decode(std::span(reinterpret_cast<const uint8_t*>(ReadFile(CacheFile(url)).data()),
                                                  ReadFile(CacheFile(url)).size()),
                                        engine::TextureFormat::RGBA32, &error);
  ASSERT_TRUE(kept) << "the cache file is a PNG: " << error;
  EXPECT_EQ(kept->width(), 40);
  // From memory: within the same call.
  Image* second = NewImage();
  second->color.a = 0;
  web_->SetAsyncImage(url, second, false);
  EXPECT_EQ(second->sprite, first->sprite);
  EXPECT_EQ(second->color.a, 0) << "the fade starts from its present alpha";
  Frames(24);  // 0.4 s
  EXPECT_FLOAT_EQ(second->color.a, 1) << "faded in over 0.3 s";
  // A new run: the sprite cache is gone, the file is not.
  RestartRun();
  engine::Application::SetPersistentDataPath(dir_ / "data");
  StartScene();
  server_.ClearRequests();
  Image* third = NewImage();
  web_->SetAsyncImage(url, third, false);
  EXPECT_FALSE(third->sprite) << "read from disk in a task";
  FramesUntil([&] { return third->sprite != nullptr; });
  ASSERT_TRUE(third->sprite);
  EXPECT_EQ(third->sprite->texture()->width(), 40);
  EXPECT_EQ(server_.TotalRequests(), 0);
  EXPECT_EQ(web_->m_pSpriteDic.count(url), 1u);
}

TEST_F(WebImageTest, TheSynchronousFormShowsNowWhenCachedAndLaterWhenNot) {
  const std::string url = Url("avatar.png");
  Image* image = NewImage();
  web_->SetSynchWebImage(url, image, false, 50, 0, false);
  EXPECT_FALSE(image->sprite) << "no cache file: nothing now";
  FramesUntil([&] { return image->sprite != nullptr; });
  ASSERT_TRUE(image->sprite);
  EXPECT_EQ(image->rectTransform()->sizeDelta, (engine::Vector2{50, 50})) << "width 50, height 0: 50 x 50";
  web_->m_pSpriteDic.clear();
  Image* again = NewImage();
  web_->SetSynchWebImage(url, again, false, 64, 20, false);
  ASSERT_TRUE(again->sprite) << "the cache file, read now";
  EXPECT_EQ(again->rectTransform()->sizeDelta, (engine::Vector2{64, 20}));
  EXPECT_TRUE(web_->m_pSpriteDic.empty()) << "a synchronous read is not kept";
  EXPECT_EQ(server_.RequestCount("/avatar.png"), 1);
  web_->SetSynchWebImage(url, nullptr, false, 0, 0, false);  // nothing at all
}

TEST_F(WebImageTest, FailedFetchesLeaveTheImageAndTheCacheAlone) {
  framework::Config::Global().Set("Quen.WebImage", "MaxBytes", "100000");
  struct Case {
    const char* file;
    const char* says;  // in the callback's error text
  };
  const Case cases[] = {{"missing.png", "404"},
                        {"notapicture.png", "picture"},
                        {"eight.png", ""},  // a side of 8 pixels counts as a failure, with no error text
                        {"big.png", "larger than 100000 bytes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string url = Url(c.file);
    Image* image = NewImage();
    log::Capture logged;
    web_->SetAsyncImage(url, image, false);
    bool called = false;
    std::optional<std::string> error;
    web_->startDownloadWebImage(url, [&](const std::string& u, const std::optional<std::string>& e) {
      called = true;
      EXPECT_EQ(u, url);
      error = e;
    });
    // Both fetches, the image's and the callback's, have to have failed.
    FramesUntil([&] { return called && logged.Count("download image error:") == 2; });
    ASSERT_TRUE(called);
    ASSERT_TRUE(error) << "the failure is reported";
    EXPECT_NE(error->find(c.says), std::string::npos) << *error;
    EXPECT_FALSE(image->sprite) << "the image is left as it was";
    EXPECT_FALSE(fs::exists(CacheFile(url))) << "nothing written into the cache";
    EXPECT_EQ(logged.Count("download image error:"), 2u);
  }
  EXPECT_EQ(CacheFiles(), 0u);
  EXPECT_TRUE(web_->m_pSpriteDic.empty());
}

TEST_F(WebImageTest, TheCallbackFormGetsOneArgumentWhenTheFileIsThere) {
  const std::string url = Url("avatar.png");
  EXPECT_EQ(Eval("url = '" + url + "'"), "");
  EXPECT_EQ(Eval(R"(
    local w = CS.WebImageManager_quen.Instance
    Done = nil
    w:startDownloadWebImage(url, function(...) Done = select('#', ...) .. ":" .. tostring((select(2, ...))) end)
    return tostring(Done)
  )"), "nil") << "not there yet: fetched in a task";
  FramesUntil([&] { return Eval("return tostring(Done)") != "nil"; });
  EXPECT_EQ(Eval("return Done"), "1:nil");
  server_.ClearRequests();
  EXPECT_EQ(Eval(R"(
    local w = CS.WebImageManager_quen.Instance
    local got
    w:startDownloadWebImage(url, function(...) got = select('#', ...) end)
    local sprite1, sprite2 = w:getWebImageSprite(url), w:getWebImageSprite(url)
    return got .. " " .. tostring(sprite1 ~= sprite2) .. " " .. sprite1.texture.width .. " " .. tostring(w:getWebImageSprite("nope"))
  )"), "1 true 40 nil") << "at once, one argument; a new sprite per call";
  EXPECT_EQ(server_.TotalRequests(), 0);
  EXPECT_EQ(Eval(R"(
    local w = CS.WebImageManager_quen.Instance
    local n, e
    w:startDownloadWebImage(url .. "-gone", function(...) n = select('#', ...); e = select(2, ...) end)
    Wait = function() return n end
    return "started"
  )"), "started");
  FramesUntil([&] { return Eval("return tostring(Wait())") != "nil"; });
  EXPECT_EQ(Eval("return tostring(Wait())"), "2");
}

TEST_F(WebImageTest, RawImagesAndImagesThatGoAway) {
  const std::string url = Url("avatar.png");
  engine::GameObject* go = engine::GameObject::Create("Raw");
  go->AddComponent<engine::RectTransform>();
  auto* raw = go->AddComponent<RawImage>();
  web_->SetAsyncImage(url, raw);
  FramesUntil([&] { return raw->texture != nullptr; });
  ASSERT_TRUE(raw->texture);
  EXPECT_EQ(raw->texture->width(), 40);
  EXPECT_TRUE(web_->m_pSpriteDic.empty()) << "raw images use no sprite cache";
  // Gone during the download: nothing to show, the file is still written.
  const std::string other = Url("avatar.png?v=2");
  Image* image = NewImage();
  web_->SetAsyncImage(other, image, false);
  engine::Object::DestroyImmediate(image->gameObject());
  web_->SetAsyncWebImage(Url("avatar.png?v=3"), static_cast<RawImage*>(nullptr));
  FramesUntil([&] { return fs::exists(CacheFile(other)) && fs::exists(CacheFile(Url("avatar.png?v=3"))); });
  EXPECT_TRUE(fs::exists(CacheFile(other)));
  EXPECT_TRUE(fs::exists(CacheFile(Url("avatar.png?v=3")))) << "the raw form downloads without an image";
  Frames(2);
  EXPECT_EQ(web_->m_pSpriteDic.count(other), 0u);
}

TEST_F(WebImageTest, TheHelperShowsDownloadRootPicturesAndFetchesFiles) {
  WriteFile(dir_ / "data/Resources/lobby/badge.png", Png(24, 12));
  Image* image = NewImage();
  helper_->LoadImage(image, "lobby/badge.png");
  FramesUntil([&] { return image->sprite != nullptr; });
  ASSERT_TRUE(image->sprite);
  EXPECT_EQ(image->rectTransform()->sizeDelta, (engine::Vector2{24, 12}));
  EXPECT_EQ(LoadImageHelper_quen::getInstance(), helper_);
  Image* untouched = NewImage();
  log::Capture logged;
  helper_->LoadImage(untouched, "lobby/none.png");
  helper_->LoadImage(untouched, "");
  Frames(5);
  EXPECT_FALSE(untouched->sprite);
  EXPECT_TRUE(logged.Contains("load image failed: "));
  helper_->DownloadFile(Url("avatar.png"), "fetched/avatar.png");
  helper_->DownloadFile("", "never.png");
  FramesUntil([&] { return fs::exists(dir_ / "data/Resources/fetched/avatar.png"); });
  EXPECT_EQ(ReadFile(dir_ / "data/Resources/fetched/avatar.png"), ReadFile(dir_ / "site/avatar.png"));
  EXPECT_TRUE(logged.Contains("DownloadFile: " + Url("avatar.png")));
}

}  // namespace
}  // namespace quen::test
