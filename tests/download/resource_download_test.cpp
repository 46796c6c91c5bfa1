// The asset-archive downloader against a content server on loopback, with real archives and the
// "/Promotion/" copies in a real data folder.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "download/download_mng.h"
#include "download/resource_download_manager.h"
#include "platform/archive/asset_archive.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/world.h"
#include "platform/web/web_request.h"
#include "tests/support/run_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/contentserver/content_server.h"

namespace quen {
namespace {

namespace fs = std::filesystem;
using engine::World;

// A root named Banner with one child, Title. Finding Title under an instantiated copy proves that
// the tree came through the archive whole.
constexpr const char* kBanner = R"({"format": "quen.tree", "version": 1, "root": {"name": "Banner", "children": [{"name": "Title"}]}})";

class ResourceDownloadTest : public test::RunFixture {
 protected:
  ResourceDownloadTest() : RunFixture(&DownloadTypes) {}
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(server_.Start());
    manager_ = engine::GameObject::Create("ResourceDownloadManager")->AddComponent<ResourceDownloadManager_quen>();
  }

  // An archive under the site folder holding `files`; returns its URL.
  std::string Publish(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    // Each archive name gets its own source folder, so files of one archive don't end up in
    // another. The folder lies beside "site", and only the packed result goes under the served
    // root.
    fs::path folder = dir_ / ("src-" + name);
    for (const auto& [path, body] : files) test::WriteFile(folder / path, body);
    fs::create_directories(dir_ / "site");
    engine::PackFolder(folder, dir_ / "site" / name, false);
    // The name is appended with no separator, so url() has to end in a slash. Request counts and
    // faults use the path form, "/" + name.
    return server_.url() + name;
  }
  std::string PublishBanner(const std::string& name) { return Publish(name, {{"promo/banner.prefab", kBanner}}); }
  // A zip of these entries, as bytes.
  std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path out = dir_ / "made.zip";
    int err = 0;
    zip_t* zip = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(zip, nullptr);
    // zip_source_buffer keeps a pointer and does not copy, and the final 0 tells libzip not to
    // free it. The data is read in zip_close, so `entries` must stay alive and unchanged until
    // then.
    for (const auto& [name, body] : entries)
      zip_file_add(zip, name.c_str(), zip_source_buffer(zip, body.data(), body.size(), 0), ZIP_FL_OVERWRITE);
    EXPECT_EQ(zip_close(zip), 0);
    return test::ReadFile(out);
  }
  // The copy is named after the template name passed to StartDownloadResource, not after the
  // archive: "banner.ab" fetched as "banner" is expected at Promotion/banner.
  fs::path Promotion(const std::string& name) { return fs::path(engine::Application::persistentDataPath()) / "Promotion" / name; }

  // Frames until `done` holds or five seconds pass.
  template <class F>
  void RunUntil(F done) {
    // Running out of time is not reported here, so callers must check the condition again
    // afterwards. If `done` holds at the start, no frame runs at all.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < limit) World::Get().RunFrame();
  }
  void RunFrames(int n) {
    for (int i = 0; i < n; ++i) World::Get().RunFrame();
  }
  // Runs a task to its end on the manager.
  void Await(engine::Task task) {
    // The returned ref is kept so that the end of the task can be polled. A task that outlasts the
    // five seconds is left running, and the checks after the call have to catch it.
    engine::TaskRef ref = manager_->StartTask(std::move(task));
    RunUntil([&] { return !ref->running(); });
  }

  test::TempDir dir_;
  // Built from dir_, so it must be declared after it. Members are destroyed in reverse order, so
  // the server also goes before the folder it serves.
  contentserver::ContentServer server_{dir_ / "site"};
  // Belongs to the run that SetUp prepared. After RestartRun the tests create a new component and
  // use that instead.
  ResourceDownloadManager_quen* manager_ = nullptr;
  log::Capture log_;
};

TEST_F(ResourceDownloadTest, PromotionIsFetchedSavedAndLoadedFromItsCopyOnTheNextRun) {
  const std::string url = PublishBanner("banner.ab");
  EXPECT_EQ(ResourceDownloadManager_quen::Instance, manager_);
  manager_->StartDownloadResource(url, "banner");
  // Loading the template and saving the copy are separate requests, so one being finished says
  // nothing about the other. Wait for both.
  RunUntil([&] { return manager_->GetDownloadTemplate(url) && fs::exists(Promotion("banner")); });
  ASSERT_NE(manager_->GetDownloadTemplate(url), nullptr);
  EXPECT_EQ(test::ReadFile(Promotion("banner")), test::ReadFile(dir_ / "site/banner.ab"));
  EXPECT_EQ(server_.RequestCount("/banner.ab"), 2);  // one to load, one to save
  engine::GameObject* made = manager_->GetDownloadTemplate(url)->Instantiate();
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->transform()->Find("Title"), nullptr);
  EXPECT_EQ(log_.Count("[ResourceDownloadManager] Add download gameObject: " + url), 1u);

  // A template already recorded: nothing more happens.
  manager_->StartDownloadResource(url, "banner");
  RunFrames(3);
  EXPECT_EQ(server_.RequestCount("/banner.ab"), 2);

  // The next run loads the copy at once, without the network.
  RestartRun();
  // Cleared after the restart, so the total below counts the second run alone.
  server_.ClearRequests();
  auto* again = engine::GameObject::Create("R")->AddComponent<ResourceDownloadManager_quen>();
  again->StartDownloadResource(url, "banner");
  // No frame has run since the start call, so the template must have been loaded from the copy
  // inside that call.
  EXPECT_NE(again->GetDownloadTemplate(url), nullptr);
  RunFrames(3);
  EXPECT_EQ(server_.TotalRequests(), 0);
}

TEST_F(ResourceDownloadTest, TwoStartsBeforeTheFirstEndsRecordTheTemplateOnce) {
  const std::string url = PublishBanner("twice.ab");
  // The delay holds back the answers, so the second start still finds no template recorded and
  // makes its own requests: two starts with a load and a save each give four.
  server_.SetFault("/twice.ab", contentserver::Fault{.delay_ms = 200});
  manager_->StartDownloadResource(url, "banner");
  manager_->StartDownloadResource(url, "banner");
  RunUntil([&] { return server_.RequestCount("/twice.ab") == 4 && manager_->GetDownloadTemplate(url) &&
                        fs::exists(Promotion("banner")); });
  // The wait above can end as soon as the first template is recorded. These frames let the slower
  // load finish too, so a second recording would show in the log count.
  RunFrames(30);
  EXPECT_EQ(server_.RequestCount("/twice.ab"), 4);
  EXPECT_EQ(log_.Count("[ResourceDownloadManager] Add download gameObject: "), 1u);
  EXPECT_EQ(log_.Count("[ResourceDownloadManager] Start Download Resource. url = " + url + "; objectName = banner"), 2u);
}

TEST_F(ResourceDownloadTest, ArchivesAreKeptByUrlUntilUnloaded) {
  const std::string url = Publish("notes.ab", {{"notes/readme.txt", "hello"}});
  Await(manager_->downloadArchive(url));
  ASSERT_NE(manager_->getArchive(url), nullptr);
  EXPECT_TRUE(log_.Contains(log::Level::Warning, "[ResourceDownloadManager] Add assetBundle: " + url));
  EXPECT_TRUE(log_.Contains("[ResourceDownloadManager] Get asset bundle: " + url));
  EXPECT_EQ(manager_->archives().at(url)->version, 1);

  // Recorded: no second request.
  Await(manager_->downloadArchive(url));
  EXPECT_TRUE(log_.Contains("[ResourceDownloadManager] Already downloaded assetBundle: " + url));
  EXPECT_EQ(server_.RequestCount("/notes.ab"), 1);

  EXPECT_EQ(manager_->getArchive(server_.url() + "none.ab"), nullptr);
  EXPECT_TRUE(log_.Contains(log::Level::Warning, "[ResourceDownloadManager] Get asset bundle null: " + server_.url() + "none.ab"));

  // Unload without the objects: what was loaded from the archive stays usable.
  auto text = std::dynamic_pointer_cast<engine::TextAsset>(manager_->getArchive(url)->LoadAsset("readme"));
  // The asset is stored as notes/readme.txt but looked up as "readme", without folder or
  // extension. The cast gives null for an asset of another type, so this must hold before `text`
  // is used.
  ASSERT_NE(text, nullptr);
  manager_->Unload(url, false);
  EXPECT_EQ(manager_->getArchive(url), nullptr);
  EXPECT_FALSE(text->IsDestroyed());
  EXPECT_EQ(text->text(), "hello");

  // Forgotten and unloaded: the next download asks the server again; with the objects, they go.
  Await(manager_->downloadArchive(url));
  EXPECT_EQ(server_.RequestCount("/notes.ab"), 2);
  auto again = std::dynamic_pointer_cast<engine::TextAsset>(manager_->getArchive(url)->LoadAsset("readme"));
  manager_->Unload(url, true);
  // The shared pointer keeps the C++ object alive, so it can still be asked whether the engine has
  // destroyed it.
  EXPECT_TRUE(again->IsDestroyed());
}

TEST_F(ResourceDownloadTest, TheArchiveCacheServesOneVersionAndAVersionChangeRefetches) {
  const std::string url = Publish("cached.ab", {{"a.txt", "a"}});
  // Goes straight to WebRequest and bypasses the manager's record of archives, so the server's
  // count shows what the cache did. The count runs 1 after the download, 1 after version 1, 2
  // after version 2.
  auto fetch = [&](uint32_t version) {
    auto request = engine::WebRequest::GetAssetArchive(url, version);
    request->Send();
    RunUntil([&] { return request->isDone(); });
    EXPECT_TRUE(request->error().empty()) << request->error();
    EXPECT_NE(request->assetArchive(), nullptr);
  };
  Await(manager_->downloadArchive(url));  // version 1, through the cache
  fetch(1);
  EXPECT_EQ(server_.RequestCount("/cached.ab"), 1);
  fetch(2);
  EXPECT_EQ(server_.RequestCount("/cached.ab"), 2);

  // Emptying the cache leaves the recorded archives and the promotion copies alone.
  test::WriteFile(Promotion("kept"), "x");
  manager_->ClearDownloadCache();
  EXPECT_TRUE(log_.Contains(log::Level::Warning, "[ResourceDownloadManager] Clear Download Cache"));
  EXPECT_NE(manager_->getArchive(url), nullptr);
  EXPECT_TRUE(fs::exists(Promotion("kept")));
  fetch(1);
  EXPECT_EQ(server_.RequestCount("/cached.ab"), 3);
}

TEST_F(ResourceDownloadTest, ADownloadErrorEndsTheTaskAndRecordsNothing) {
  const std::string url = server_.url() + "missing.ab";
  Await(manager_->downloadArchive(url));
  EXPECT_TRUE(log_.Contains(log::Level::Warning, "[ResourceDownloadManager] " + url + " download error: HTTP/1.1 404 Not Found"));
  EXPECT_EQ(manager_->getArchive(url), nullptr);
  // A later call tries again.
  Await(manager_->downloadArchive(url));
  // Two requests for two calls: a failure is not remembered as an answer for that URL.
  EXPECT_EQ(server_.RequestCount("/missing.ab"), 2);
}

TEST_F(ResourceDownloadTest, BadPromotionCopiesAreFetchedAgainAndReplaced) {
  const std::string url = PublishBanner("fresh.ab");
  const std::string good = test::ReadFile(dir_ / "site/fresh.ab");
  // A well-formed zip whose archive manifest is of a version this engine does not know.
  const std::string wrong = Zip({{"quen-archive.json", R"({"format": "quen.archive", "version": 2, "scene": false})"},
                                 {"promo/banner.prefab", kBanner}});

  // Three ways to be bad: no zip at all, the first half of the real archive, which lacks the
  // central directory a zip keeps at its end, and a readable zip with an unknown manifest version.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"corrupt", "this is not an archive at all"}, {"truncated", good.substr(0, good.size() / 2)}, {"version", wrong}};
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    // A fresh run for each case, so a template recorded by the case before cannot stand in for
    // this one.
    RestartRun();
    log_.Clear();
    auto* m = engine::GameObject::Create("R")->AddComponent<ResourceDownloadManager_quen>();
    test::WriteFile(Promotion("banner"), bytes);
    m->StartDownloadResource(url, "banner");
    EXPECT_EQ(m->GetDownloadTemplate(url), nullptr);
    EXPECT_TRUE(log_.Contains(log::Level::Error, Promotion("banner").string())) << "the error names the copy";
    // Existence of the file would prove nothing here, since the bad copy is already there. Only
    // equal bytes show that it was replaced.
    RunUntil([&] { return m->GetDownloadTemplate(url) && test::ReadFile(Promotion("banner")) == good; });
    EXPECT_NE(m->GetDownloadTemplate(url), nullptr);
    EXPECT_EQ(test::ReadFile(Promotion("banner")), good);
  }
}

TEST_F(ResourceDownloadTest, ADamagedServedArchiveIsAClearErrorAndRecordsNothing) {
  // Starts with the signature of a zip entry, so a look at the first bytes alone would take it for
  // an archive.
  test::WriteFile(dir_ / "site/broken.ab", "PK\x03\x04 not really");
  const std::string url = server_.url() + "broken.ab";
  manager_->StartDownloadResource(url, "banner");
  RunUntil([&] { return log_.Contains(log::Level::Error, url); });
  RunFrames(5);
  EXPECT_EQ(manager_->GetDownloadTemplate(url), nullptr);
  EXPECT_TRUE(log_.Contains(log::Level::Error, url));
  // A missing template in a good archive records nothing either.
  const std::string other = Publish("other.ab", {{"x.txt", "x"}});
  // The archive itself is sound but holds only x.txt, so the lookup of "banner" is what fails.
  Await(manager_->DownloadResource(other, "banner"));
  EXPECT_EQ(manager_->GetDownloadTemplate(other), nullptr);
}

TEST_F(ResourceDownloadTest, TemplateNamesThatAreNotPlainFileNamesTouchNothing) {
  const std::string url = PublishBanner("names.ab");
  test::WriteFile(dir_ / "decoy", "keep");
  // Covers the empty name, the dot names, both kinds of separator, an absolute path and an
  // embedded NUL. The last needs the explicit length 3, or the string would end after "a".
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../decoy", "a/b", "/tmp/x", "..\\decoy", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    log_.Clear();
    manager_->StartDownloadResource(url, name);
    RunFrames(5);
    // The quotes are part of the expected text, so even the empty name has something definite to
    // match.
    EXPECT_TRUE(log_.Contains(log::Level::Error, "\"" + name + "\"")) << name;
  }
  EXPECT_EQ(server_.TotalRequests(), 0);
  // Not even the folder may appear, so a name has to be refused before any path is prepared for
  // it.
  EXPECT_FALSE(fs::exists(fs::path(engine::Application::persistentDataPath()) / "Promotion"));
  EXPECT_EQ(test::ReadFile(dir_ / "decoy"), "keep");
}

TEST(ResourceDownloadTicks, CountHundredNanosecondsFromTheStartOfYearOne) {
  int64_t ticks = ResourceDownloadManager_quen::UtcTicks();
  // Ten million ticks make a second. At the start of 1970 the value is 621355968000000000, which
  // divides to 62135596800 and leaves 0.
  int64_t unix_seconds = ticks / 10000000 - 62135596800;  // seconds from year 1 to 1970
  // The two clocks are read one after the other and the division drops the fraction, so the
  // seconds can differ slightly.
  EXPECT_LE(std::abs(unix_seconds - static_cast<int64_t>(std::time(nullptr))), 2);
}

}  // namespace
}  // namespace quen
