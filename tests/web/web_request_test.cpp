#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/web/web_types.h"
#include "tests/support/run_fixture.h"
#include "platform/web/web_request.h"
#include "platform/core/world.h"
#include "platform/lua/env.h"
#include "tests/support/temp_dir.h"
#include "tools/contentserver/content_server.h"

namespace quen::engine {
namespace {

namespace fs = std::filesystem;
using contentserver::ContentServer;
using contentserver::Fault;

// A PCM WAV of `frames` stereo frames of silence at 22050 Hz.
std::string MakeWav(int frames) {
  auto le = [](std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  uint32_t data = static_cast<uint32_t>(frames) * 4;
  std::string w = "RIFF";
  le(w, 36 + data, 4);
  w += "WAVEfmt ";
  le(w, 16, 4), le(w, 1, 2), le(w, 2, 2), le(w, 22050, 4), le(w, 22050 * 4, 4), le(w, 4, 2), le(w, 16, 2);
  w += "data";
  le(w, data, 4);
  w.append(data, '\0');
  return w;
}

std::string MakePng(int w, int h) {
  Texture2D t(w, h);
  for (size_t i = 0; i < t.mutable_pixels().size(); ++i) t.mutable_pixels()[i] = static_cast<uint8_t>(i * 7);
  auto png = t.EncodeToPNG();
  return std::string(png.begin(), png.end());
}

class WebRequestTest : public test::RunFixture {
 protected:
  WebRequestTest() : RunFixture(&WebTypes) {}
  void SetUp() override {
    test::WriteFile(dir_ / "site/hello.txt", "hello world");
    std::string big(200000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    test::WriteFile(dir_ / "site/big.bin", big);
    test::WriteFile(dir_ / "site/pic.png", MakePng(3, 2));
    test::WriteFile(dir_ / "site/bad.png", "this is not a picture");
    test::WriteFile(dir_ / "site/sound.wav", MakeWav(2205));
    test::WriteFile(dir_ / "site/bad.mp3", std::string(4000, '\x42'));
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override { WebRequest::AbortAll(); }
  // Runs frames until the request is done (or ten seconds pass).
  void Finish(WebRequest& r) {
    r.Send();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!r.isDone() && std::chrono::steady_clock::now() < limit) World::Get().RunFrame();
    ASSERT_TRUE(r.isDone()) << r.url();
  }
  std::string Url(const std::string& path) { return server_.url() + path; }

  test::TempDir dir_;
  ContentServer server_{dir_ / "site"};
};

TEST_F(WebRequestTest, TextBytesAndHttpErrors) {
  auto ok = WebRequest::Get(Url("hello.txt"));
  Finish(*ok);
  EXPECT_EQ(ok->error(), "");
  EXPECT_EQ(ok->responseCode(), 200);
  EXPECT_EQ(ok->text(), "hello world");
  EXPECT_EQ(ok->bytes().size(), 11u);

  struct Case { int status; std::string error; };
  for (const Case& c : {Case{404, "HTTP/1.1 404 Not Found"}, Case{500, "HTTP/1.1 500 Internal Server Error"},
                        Case{418, "HTTP/1.1 418"}}) {
    server_.SetFault("/hello.txt", Fault{.status = c.status});
    auto r = WebRequest::Get(Url("hello.txt"));
    Finish(*r);
    EXPECT_EQ(r->error(), c.error);
    EXPECT_EQ(r->responseCode(), c.status);
  }
  auto missing = WebRequest::Get(Url("nothing/here.txt"));
  Finish(*missing);
  EXPECT_EQ(missing->error(), "HTTP/1.1 404 Not Found");
}

TEST_F(WebRequestTest, NetworkErrorWhenNobodyListens) {
  ContentServer gone(dir_ / "site");
  ASSERT_TRUE(gone.Start());
  std::string url = gone.url() + "hello.txt";
  gone.Stop();
  auto r = WebRequest::Get(url);
  Finish(*r);
  EXPECT_FALSE(r->error().empty());
  EXPECT_EQ(r->responseCode(), 0);
}

TEST_F(WebRequestTest, FileReceiverMakesFoldersAndNeverLeavesAHalfFile) {
  fs::path target = dir_ / "out/deep/folder/big.bin";
  auto r = WebRequest::Get(Url("big.bin"));
  r->SetDownloadFile(target.string());
  Finish(*r);
  ASSERT_EQ(r->error(), "");
  EXPECT_EQ(test::ReadFile(target), test::ReadFile(dir_ / "site/big.bin"));

  // Failures of every kind keep the previous file whole and leave no temporary file behind.
  test::WriteFile(target, "previous");
  for (Fault f : {Fault{.drop_mid_body = true}, Fault{.cut_after = 10}, Fault{.status = 503}}) {
    server_.SetFault("/big.bin", f);
    auto failed = WebRequest::Get(Url("big.bin"));
    failed->SetDownloadFile(target.string());
    Finish(*failed);
    EXPECT_FALSE(failed->error().empty());
    EXPECT_EQ(test::ReadFile(target), "previous");
    size_t files = 0;
    for (auto& e : fs::directory_iterator(target.parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
  }
}

TEST_F(WebRequestTest, FileAddresses) {
  auto local = WebRequest::Get("file://" + (dir_ / "site/hello.txt").string());
  Finish(*local);
  EXPECT_EQ(local->error(), "");
  EXPECT_EQ(local->text(), "hello world");
  auto missing = WebRequest::Get("file://" + (dir_ / "site/none.txt").string());
  Finish(*missing);
  EXPECT_NE(missing->error(), "");
  // A file address streamed to a file, with a percent-escaped space in the name.
  test::WriteFile(dir_ / "site/with space.txt", "spaced");
  auto copy = WebRequest::Get("file://" + (dir_ / "site").string() + "/with%20space.txt");
  copy->SetDownloadFile((dir_ / "copy/x.txt").string());
  Finish(*copy);
  EXPECT_EQ(copy->error(), "");
  EXPECT_EQ(test::ReadFile(dir_ / "copy/x.txt"), "spaced");
}

TEST_F(WebRequestTest, RawAndFormPost) {
  auto raw = WebRequest::Post(Url("echo"), std::string("a\0b", 3), "application/x-test");
  Finish(*raw);
  EXPECT_EQ(raw->error(), "");
  EXPECT_EQ(raw->text(), std::string("a\0b", 3));
  auto form = WebRequest::PostForm(Url("echo"), {{"name", "a b&c"}, {"id", "7"}});
  Finish(*form);
  EXPECT_EQ(form->text(), "id=7&name=a%20b%26c");
}

TEST_F(WebRequestTest, TexturesDecodeAndRoundTripThroughPng) {
  auto r = WebRequest::GetTexture(Url("pic.png"), true, TextureFormat::ASTC_4x4);
  Finish(*r);
  ASSERT_EQ(r->error(), "");
  ASSERT_TRUE(r->texture());
  EXPECT_EQ(r->texture()->width(), 3);
  EXPECT_EQ(r->texture()->height(), 2);
  EXPECT_EQ(r->texture()->format(), TextureFormat::ASTC_4x4);
  Texture2D expected(3, 2);
  for (size_t i = 0; i < expected.mutable_pixels().size(); ++i) expected.mutable_pixels()[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(r->texture()->pixels(), expected.pixels());

  for (const char* bad : {"bad.png", "hello.txt"}) {
    auto b = WebRequest::GetTexture(Url(bad));
    Finish(*b);
    EXPECT_NE(b->error(), "") << bad;
    EXPECT_FALSE(b->texture());
  }
}

TEST_F(WebRequestTest, AudioClipsDecodeAndBadSoundsFail) {
  auto r = WebRequest::GetAudioClip(Url("sound.wav"), AudioType::WAV);
  Finish(*r);
  ASSERT_EQ(r->error(), "");
  ASSERT_TRUE(r->audioClip());
  const AudioClip& clip = *r->audioClip();
  EXPECT_GT(clip.channels(), 0);
  EXPECT_GT(clip.frequency(), 0);
  EXPECT_NEAR(clip.length(), 0.1, 0.01);
  EXPECT_EQ(clip.samples() * clip.channels(), static_cast<int64_t>(clip.data().size()));

  auto bad = WebRequest::GetAudioClip(Url("bad.mp3"), AudioType::MPEG);
  Finish(*bad);
  EXPECT_NE(bad->error(), "");
  EXPECT_FALSE(bad->audioClip());
}

TEST_F(WebRequestTest, AssetArchivesOpenAndAreCachedByVersion) {
  test::WriteFile(dir_ / "pack/a.txt", "inside");
  PackFolder(dir_ / "pack", dir_ / "site/skin.zip", false);
  auto r = WebRequest::GetAssetArchive(Url("skin.zip"), 3);
  Finish(*r);
  ASSERT_EQ(r->error(), "");
  ASSERT_TRUE(r->assetArchive());
  EXPECT_EQ(r->assetArchive()->GetAllAssetNames(), std::vector<std::string>{"a.txt"});
  // The same address and version again: from the cache, without a transfer, in a later frame.
  auto again = WebRequest::GetAssetArchive(Url("skin.zip"), 3);
  again->Send();
  EXPECT_FALSE(again->isDone());
  Finish(*again);
  EXPECT_EQ(again->assetArchive(), r->assetArchive());
  EXPECT_EQ(server_.RequestCount("/skin.zip"), 1);
  auto bad = WebRequest::GetAssetArchive(Url("hello.txt"));
  Finish(*bad);
  EXPECT_NE(bad->error().find("not an asset archive"), std::string::npos) << bad->error();
  EXPECT_FALSE(bad->assetArchive());
  ArchiveCache::Clear();
}

TEST_F(WebRequestTest, TasksAwaitRequestsAndReleaseWorks) {
  std::string seen;
  int64_t frames_waited = -1;
  auto task = [&]() -> Task {
    int64_t start = Time::frameCount();
    auto r = WebRequest::Get(Url("hello.txt"));
    co_await *r;
    frames_waited = Time::frameCount() - start;
    seen = r->text();
    r->Dispose();
  };
  World::Get().tasks().Start(task());
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.empty() && std::chrono::steady_clock::now() < limit) World::Get().RunFrame();
  EXPECT_EQ(seen, "hello world");
  EXPECT_GE(frames_waited, 1);

  // Aborting a request in flight ends it with an error and drops its partial file.
  server_.SetFault("/big.bin", Fault{.delay_ms = 300});
  auto slow = WebRequest::Get(Url("big.bin"));
  slow->SetDownloadFile((dir_ / "slow/big.bin").string());
  slow->Send();
  World::Get().RunFrame();
  slow->Dispose();
  EXPECT_TRUE(slow->isDone());
  EXPECT_EQ(slow->error(), "Request aborted");
  EXPECT_EQ(WebRequest::InFlight(), 0u);
  EXPECT_TRUE(fs::is_empty(dir_ / "slow"));
}

TEST_F(WebRequestTest, FaultsCountDownAndRequestsAreLogged) {
  server_.SetFault("/hello.txt", Fault{.status = 500, .times = 1});
  auto first = WebRequest::Get(Url("hello.txt"));
  Finish(*first);
  auto second = WebRequest::Get(Url("hello.txt"));
  Finish(*second);
  EXPECT_EQ(first->responseCode(), 500);
  EXPECT_EQ(second->text(), "hello world");
  EXPECT_EQ(server_.RequestCount("/hello.txt"), 2);
  // Paths that climb out of the served folder are not served.
  test::WriteFile(dir_ / "secret.txt", "secret");
  auto climb = WebRequest::Get(Url("%2e%2e/secret.txt"));
  Finish(*climb);
  EXPECT_EQ(climb->responseCode(), 404);
}

TEST_F(WebRequestTest, ScriptsMakeAndReadRequests) {
  auto& env = lua::LuaEnv::Get();
  env.Run("req = CS.Engine.WebRequest.Get('" + Url("hello.txt") + "')\n"
          "req:SendWebRequest()\n"
          "form = CS.Engine.WebRequest.PostForm('" + Url("echo") + "', {a = 1, b = 'x y', c = 'p\\0q'})\n"
          "form:SendWebRequest()",
          "script");
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (WebRequest::InFlight() > 0 && std::chrono::steady_clock::now() < limit) World::Get().RunFrame();
  env.Run("assert(req.isDone and req.error == '' and req.text == 'hello world', req.error)\n"
          "assert(req.responseCode == 200 and #req.bytes == 11)\n"
          "assert(form.text == 'a=1&b=x%20y&c=p%00q', form.text)\n"
          "req:Dispose()",
          "script");
}

// Quitting while a package file is still coming in: the process ends cleanly, every time, and
// leaves no temporary file behind. A text request goes first, as the start-up's configuration
// downloads do, so the request system exists before any temporary file does.
TEST_F(WebRequestTest, QuittingInTheMiddleOfADownloadExitsCleanly) {
  test::WriteFile(dir_ / "site/pkg/slow.bin", std::string(100000, 's'));
  test::WriteFile(dir_ / "site/SlotsSkin/skin_v2.1/abc/project_abc.manifest",
                  R"({"assets":[{"path":"slow.bin","md5":"x","isCompleted":false}],"packageUrl":"pkg/","version":"1.0"})");
  server_.SetFault("/pkg/", Fault{.delay_ms = 5000});
  std::ofstream(dir_ / "quit.lua") << "local url = '" << server_.url() << R"('
    CS.Engine.WebRequest.Get(url .. "hello.txt"):Send()
    return function()
      coroutine.yield()
      local dm = CS.DownloadMng_quen.getInstance()
      dm:setDownloadServerAddress(url)
      dm:AddDownload("abc", "1.0", false)
      -- Long enough for the manifest to arrive and the file request to start.
      local until_ = CS.Engine.Time.realtimeSinceStartup + 0.3
      while CS.Engine.Time.realtimeSinceStartup < until_ do coroutine.yield() end
      CS.MainController.QuitGame()
    end
  )";
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    fs::path data = dir_ / ("data" + std::to_string(run));
    std::string cmd = std::string(QUEN_BINARY_DIR) + "/quen exec " + (dir_ / "quit.lua").string() + " --data " + data.string() +
                      " > " + (dir_ / "out.txt").string() + " 2>&1";
    int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw) << ":\n" << test::ReadFile(dir_ / "out.txt");
    ASSERT_EQ(WEXITSTATUS(raw), 0) << test::ReadFile(dir_ / "out.txt");
    for (const auto& e : fs::recursive_directory_iterator(data))
      EXPECT_EQ(e.path().string().find(".download"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace quen::engine
