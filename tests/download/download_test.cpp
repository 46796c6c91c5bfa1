#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include <boost/asio.hpp>

#include "tests/support/run_fixture.h"
#include "download/download_mng.h"
#include "download/md5.h"
#include "platform/core/application.h"
#include "platform/core/prefs.h"
#include "platform/web/web_request.h"
#include "platform/core/world.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "tests/support/temp_dir.h"
#include "tools/contentserver/content_server.h"

namespace quen {
namespace {

namespace fs = std::filesystem;
using contentserver::ContentServer;
using contentserver::Fault;
using download::AssetModel;
using download::DownloadManifestModel_quen;
using engine::World;

DownloadManifestModel_quen Manifest(std::string version, std::vector<std::pair<std::string, std::string>> files) {
  DownloadManifestModel_quen m;
  m.version = std::move(version);
  m.packageUrl = "pkg/";
  for (auto& [path, content] : files) {
    auto a = std::make_shared<AssetModel>();
    a->path = path;
    a->md5 = download::Md5Hex(content);
    m.assets.push_back(a);
  }
  return m;
}

// A server that answers 200 without a Content-Length and closes after half of a file's body:
// the client cannot tell the short body from a whole one. Other paths get their whole body.
class ShortBodyServer {
 public:
  ShortBodyServer(std::map<std::string, std::string> files, std::string cut) : files_(std::move(files)), cut_(std::move(cut)) {
    for (const auto& [path, body] : files_) requests_[path] = 0;
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    endpoint_ = acceptor_.local_endpoint();
    thread_ = std::thread([this] { Serve(); });
  }
  ~ShortBodyServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket poke(io_);  // wakes the blocking accept
    poke.connect(endpoint_, ignored);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(endpoint_.port()) + "/"; }
  int Requests(const std::string& path) const { return requests_.at(path); }

 private:
  void Serve() {
    while (true) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      boost::asio::streambuf head;
      boost::asio::read_until(s, head, "\r\n\r\n", ec);
      std::string line(boost::asio::buffers_begin(head.data()), boost::asio::buffers_end(head.data()));
      std::string path = line.size() > 4 ? line.substr(4, line.find(' ', 4) - 4) : "";
      auto it = files_.find(path);
      std::string answer;
      if (it == files_.end()) {
        answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        ++requests_.at(path);
        answer = path == cut_ ? "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + it->second.substr(0, it->second.size() / 2)
                              : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                                    "\r\nConnection: close\r\n\r\n" + it->second;
      }
      boost::asio::write(s, boost::asio::buffer(answer), ec);
      s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  std::map<std::string, std::string> files_;
  std::string cut_;
  std::map<std::string, std::atomic<int>> requests_;  // made whole before the thread starts
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  boost::asio::ip::tcp::endpoint endpoint_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class DownloadTest : public test::RunFixture {
 protected:
  DownloadTest() : RunFixture(&DownloadTypes) {}
  void SetUp() override {
    OpenData();
    ASSERT_TRUE(server_.Start());
  }
  void OpenData() {
    engine::Application::SetPersistentDataPath(dir_ / "data");
    engine::Prefs::Global().Open(dir_ / "prefs.db");
  }
  // What a new process over the same data folder starts from.
  void Reset() {
    RestartRun();
    OpenData();
  }

  // Publishes a slot-skin package `name` with its files under the server's package folder.
  void Publish(const std::string& name, const std::string& version,
               const std::vector<std::pair<std::string, std::string>>& files, const std::string& tag = "2.1") {
    for (auto& [path, content] : files) test::WriteFile(dir_ / "site/pkg" / path, content);
    test::WriteFile(dir_ / "site" / ("SlotsSkin/skin_v" + tag) / name / ("project_" + name + ".manifest"),
                    Manifest(version, files).ToJson());
  }
  template <class T = DownloadMng_quen>
  T* MakeManager(const std::string& object = "Downloader") {
    auto* go = engine::GameObject::Create(object);
    T* m = go->AddComponent<T>();
    m->setDownloadServerAddress(server_.url());
    m->UProgress.Add([this, m] { events_.push_back("progress " + m->GetCurrentPackageName() + " " + std::to_string(m->GetCurrentProgress())); });
    m->UCompleted.Add([this, m] { events_.push_back("completed " + m->GetCurrentPackageName()); });
    m->UProgress.Add([this] { event_frames_.push_back(engine::Time::frameCount()); });
    m->UCompleted.Add([this] { event_frames_.push_back(engine::Time::frameCount()); });
    m->UFailed.Add([this, m] { events_.push_back("failed " + m->GetCurrentPackageName()); });
    World::Get().RunFrame();  // Start records the object
    return m;
  }
  // Runs frames until `n` events arrived and the manager is idle, or ten seconds pass.
  void RunUntilEvents(DownloadMng_quen* m, size_t n) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((events_.size() < n || !m->GetDownloadingPackageName().empty() || !m->messageList.empty()) &&
           std::chrono::steady_clock::now() < limit)
      World::Get().RunFrame();
  }
  fs::path Root() { return dir_ / "data/Resources"; }

  test::TempDir dir_;
  ContentServer server_{dir_ / "site"};
  std::vector<std::string> events_;
  std::vector<int64_t> event_frames_;
  log::Capture log_;
};

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a.txt", "alpha"}, {"sub/b.txt", "bravo"}, {"sub/deep/c.txt", "charlie"}};

TEST_F(DownloadTest, PackageDownloadsWithProgressThenCompletesWithoutRequestsOnTheNextRun) {
  Publish("abc", "1.0", kFiles);
  auto* m = MakeManager();
  m->AddDownload("abc", "1.0", true);
  m->AddDownload("abc", "2.0", true);  // already in the list: nothing happens
  EXPECT_EQ(m->getDownloadingNames(), "abc");
  RunUntilEvents(m, 4);
  std::vector<std::string> expected = {"progress abc 0.333333", "progress abc 0.666667", "progress abc 1.000000",
                                       "completed abc"};
  EXPECT_EQ(events_, expected);
  // One message per frame.
  for (size_t i = 1; i < event_frames_.size(); ++i) EXPECT_LT(event_frames_[i - 1], event_frames_[i]);
  for (auto& [path, content] : kFiles) EXPECT_EQ(test::ReadFile(Root() / path), content);
  EXPECT_EQ(engine::Prefs::Global().GetString("SkinPackage_abc"), "1.0");
  auto local = DownloadManifestModel_quen::FromJson(test::ReadFile(Root() / "Slots/project_abc_local.manifest"));
  for (auto& a : local.assets) EXPECT_TRUE(a->isCompleted);
  EXPECT_EQ(engine::Prefs::Global().GetString("SlotsSkinDownloadingList"), "{\"packageNameList\":[]}");
  // With maxDownloadingCount 1 the files came one after another, in manifest order.
  std::vector<std::string> order;
  for (auto& r : server_.Requests()) order.push_back(r);
  EXPECT_EQ(order, (std::vector<std::string>{"/SlotsSkin/skin_v2.1/abc/project_abc.manifest", "/pkg/a.txt",
                                             "/pkg/sub/b.txt", "/pkg/sub/deep/c.txt"}));

  // A new process with the same data: the cached working copy is complete and current.
  Reset();
  server_.ClearRequests();
  events_.clear();
  auto* again = MakeManager();
  again->AddDownload("abc", "1.0", false);
  RunUntilEvents(again, 1);
  EXPECT_EQ(events_, std::vector<std::string>{"completed abc"});
  EXPECT_EQ(server_.TotalRequests(), 0);
}

TEST_F(DownloadTest, ResumesAfterAnInterruptionFetchingOnlyUnflaggedFiles) {
  Publish("abc", "1.0", kFiles);
  auto* m = MakeManager();
  server_.SetFault("/pkg/sub/", Fault{.delay_ms = 2000});
  m->AddDownload("abc", "1.0", true);
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server_.RequestCount("/pkg/sub/b.txt") == 0 && std::chrono::steady_clock::now() < limit) World::Get().RunFrame();
  // The process dies here: only "a.txt" finished.
  Reset();
  server_.ClearFaults();
  server_.ClearRequests();
  auto working = DownloadManifestModel_quen::FromJson(test::ReadFile(Root() / "Slots/project_abc.manifest"));
  EXPECT_TRUE(working.assets[0]->isCompleted);
  EXPECT_FALSE(working.assets[1]->isCompleted);
  EXPECT_FALSE(fs::exists(Root() / "sub/b.txt"));

  auto* fresh = MakeManager();
  fresh->restoreDownloadingList();
  EXPECT_EQ(fresh->GetDownloadingPackageName(), "abc");
  RunUntilEvents(fresh, 3);
  EXPECT_EQ(events_.back(), "completed abc");
  EXPECT_EQ(server_.Requests(), (std::vector<std::string>{"/pkg/sub/b.txt", "/pkg/sub/deep/c.txt"}));
  EXPECT_EQ(test::ReadFile(Root() / "sub/deep/c.txt"), "charlie");
}

TEST_F(DownloadTest, OldCachedManifestIsReplacedAndUnchangedFilesAreKept) {
  Publish("abc", "1.0", kFiles);
  auto* m = MakeManager();
  m->AddDownload("abc", "1.0", false);
  RunUntilEvents(m, 4);
  // Version 2.0 changes one file. The working copy on the phone is still 1.0.
  auto files = kFiles;
  files[1].second = "bravo v2";
  Publish("abc", "2.0", files);
  server_.ClearRequests();
  events_.clear();
  log_.Clear();
  m->AddDownload("abc", "2.0", false);
  RunUntilEvents(m, 2);
  EXPECT_EQ(log_.Count("Download version error! local version: 1.0server version: 2.0"), 1u);
  EXPECT_EQ(log_.Count("Download manifest retry: Slots/project_abc"), 1u);
  EXPECT_EQ(server_.Requests(), (std::vector<std::string>{"/SlotsSkin/skin_v2.1/abc/project_abc.manifest", "/pkg/sub/b.txt"}));
  EXPECT_EQ(events_, (std::vector<std::string>{"progress abc 1.000000", "completed abc"}));
  EXPECT_EQ(test::ReadFile(Root() / "sub/b.txt"), "bravo v2");
}

TEST_F(DownloadTest, BadManifestsFailAfterFourAttemptsWithNothingWritten) {
  // What is wrong with an unreadable manifest is told at error level, naming the file.
  struct Case { std::string name, body; bool told; };
  const std::vector<Case> cases = {
      {"empty", "{\"assets\":[],\"version\":\"1.0\"}", false},
      {"notjson", "this is not json", true},
      {"types", "{\"assets\":[{\"path\":7}],\"version\":\"1.0\"}", true},
      {"cut", Manifest("1.0", kFiles).ToJson().substr(0, 40), true},
      {"zerobytes", "", true},
      {"nul", std::string("\0\0\0{\"version\":\"1.0\"}", 19), true},
      {"missing", "", false},
  };
  auto* m = MakeManager();
  for (const Case& c : cases) {
    std::string path = "SlotsSkin/skin_v2.1/" + c.name + "/project_" + c.name + ".manifest";
    if (c.name != "missing") test::WriteFile(dir_ / "site" / path, c.body);
    events_.clear();
    server_.ClearRequests();
    log_.Clear();
    m->AddDownload(c.name, "1.0", false);
    RunUntilEvents(m, 1);
    EXPECT_EQ(events_, std::vector<std::string>{"failed " + c.name}) << c.name;
    // Four attempts; a manifest that never arrives is also asked for again inside each attempt.
    EXPECT_EQ(server_.RequestCount("/" + path), c.name == "missing" ? 7 : 4) << c.name;
    EXPECT_EQ(log_.Count("Download manifest retry: "), 3u) << c.name;
    EXPECT_TRUE(log_.Contains(log::Level::Warning, "Download manifest failed: Slots/project_" + c.name)) << c.name;
    EXPECT_EQ(log_.Contains(log::Level::Error, "Slots/project_" + c.name + ".manifest"), c.told) << c.name;
    EXPECT_EQ(m->getDownloadingNames(), "");
  }
}

TEST_F(DownloadTest, FailingFilesSpendTheOneRetryBudgetAndKeepTheirFlags) {
  Publish("abc", "1.0", kFiles);
  server_.SetFault("/pkg/sub/b.txt", Fault{.drop_mid_body = true});
  auto* m = MakeManager();
  m->maxDownloadingCount = 8;
  m->AddDownload("abc", "1.0", false);
  RunUntilEvents(m, 3);
  EXPECT_EQ(events_.back(), "failed abc");
  // One first pass and three retries.
  EXPECT_EQ(server_.RequestCount("/pkg/sub/b.txt"), 4);
  EXPECT_EQ(server_.RequestCount("/pkg/a.txt"), 1);
  EXPECT_EQ(log_.Count("Download retry: abc"), 3u);
  EXPECT_FALSE(fs::exists(Root() / "sub/b.txt"));
  auto working = DownloadManifestModel_quen::FromJson(test::ReadFile(Root() / "Slots/project_abc.manifest"));
  EXPECT_TRUE(working.assets[0]->isCompleted);
  EXPECT_FALSE(working.assets[1]->isCompleted);
  EXPECT_FALSE(engine::Prefs::Global().HasKey("SkinPackage_abc"));
}

// A short body that looks complete (200, no length, the connection closed halfway) fails its MD5
// check: it replaces nothing, counts as a failed file under the retry budget, is logged with both
// digests, and the next run fetches it again.
TEST_F(DownloadTest, AFileThatFailsItsMd5CheckReplacesNothingAndIsFetchedAgain) {
  const std::string body(400, 'b');
  DownloadManifestModel_quen manifest = Manifest("1.0", {{"a.txt", "alpha"}, {"big.txt", body}});
  ShortBodyServer bad({{"/SlotsSkin/skin_v2.1/abc/project_abc.manifest", manifest.ToJson()},
                       {"/pkg/a.txt", "alpha"},
                       {"/pkg/big.txt", body}},
                      "/pkg/big.txt");
  test::WriteFile(Root() / "big.txt", "the previous version");
  auto* m = MakeManager();
  m->setDownloadServerAddress(bad.url());
  m->AddDownload("abc", "1.0", true);
  RunUntilEvents(m, 2);
  EXPECT_EQ(events_.back(), "failed abc");
  EXPECT_EQ(bad.Requests("/pkg/big.txt"), 4) << "one pass and three retries";
  EXPECT_EQ(test::ReadFile(Root() / "big.txt"), "the previous version");
  EXPECT_TRUE(log_.Contains(log::Level::Error, manifest.assets[1]->md5));
  EXPECT_TRUE(log_.Contains(log::Level::Error, download::Md5Hex(body.substr(0, body.size() / 2))));
  auto working = DownloadManifestModel_quen::FromJson(test::ReadFile(Root() / "Slots/project_abc.manifest"));
  EXPECT_TRUE(working.assets[0]->isCompleted);
  EXPECT_FALSE(working.assets[1]->isCompleted);

  // The next run, against a server that sends whole bodies, fetches only the file that failed.
  Reset();
  events_.clear();
  test::WriteFile(dir_ / "site/pkg/big.txt", body);
  test::WriteFile(dir_ / "site/SlotsSkin/skin_v2.1/abc/project_abc.manifest", manifest.ToJson());
  auto* again = MakeManager();
  again->AddDownload("abc", "1.0", false);
  RunUntilEvents(again, 2);
  EXPECT_EQ(events_.back(), "completed abc");
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/pkg/big.txt"});
  EXPECT_EQ(test::ReadFile(Root() / "big.txt"), body);
}

// A content server whose manifests carry other text than MD5 digests works with the check off.
TEST_F(DownloadTest, TheMd5CheckIsASetting) {
  for (bool check : {true, false}) {
    SCOPED_TRACE(check ? "check on" : "check off");
    Reset();
    events_.clear();
    fs::remove_all(Root());
    framework::Config::Global().Set("Quen.Download", "CheckMd5", check ? "1" : "0");
    DownloadManifestModel_quen manifest = Manifest("1.0", {{"a.txt", "alpha"}});
    manifest.assets[0]->md5 = "rev-17";
    test::WriteFile(dir_ / "site/pkg/a.txt", "alpha");
    test::WriteFile(dir_ / "site/SlotsSkin/skin_v2.1/abc/project_abc.manifest", manifest.ToJson());
    auto* m = MakeManager();
    m->AddDownload("abc", "1.0", false);
    RunUntilEvents(m, 1);
    EXPECT_EQ(events_.back(), check ? "failed abc" : "completed abc");
    EXPECT_EQ(fs::exists(Root() / "a.txt"), !check);
  }
  framework::Config::Global().Clear();
}

TEST_F(DownloadTest, ListenersHearTheMessagesPackageNotTheOneInWork) {
  Publish("one", "1.0", {{"one.txt", "1"}});
  Publish("two", "1.0", {{"two.txt", "2"}});
  auto* m = MakeManager();
  std::vector<std::string> seen;
  m->UCompleted.Add([&] { seen.push_back(m->GetCurrentPackageName() + "/" + m->GetDownloadingPackageName()); });
  m->AddDownload("one", "1.0", false);
  m->AddDownload("two", "1.0", false);
  EXPECT_EQ(m->getDownloadingNames(), "one,two");
  RunUntilEvents(m, 4);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].substr(0, 4), "one/");  // "two" may already be in work
  EXPECT_EQ(seen[1], "two/");
  EXPECT_EQ(events_, (std::vector<std::string>{"progress one 1.000000", "completed one", "progress two 1.000000",
                                               "completed two"}));
}

TEST_F(DownloadTest, ARetryPassCountsFromItsOwnFirstFile) {
  Publish("abc", "1.0", kFiles);
  server_.SetFault("/pkg/sub/b.txt", Fault{.status = 503, .times = 1});
  auto* m = MakeManager();
  m->AddDownload("abc", "1.0", false);
  RunUntilEvents(m, 4);
  EXPECT_EQ(events_, (std::vector<std::string>{"progress abc 0.333333", "progress abc 0.666667", "progress abc 1.000000",
                                               "completed abc"}));
  EXPECT_EQ(log_.Count("Download retry: abc"), 1u);
  EXPECT_TRUE(log_.Contains(log::Level::Info, "HTTP/1.1 503 Service Unavailable\n" + server_.url() + "pkg/sub/b.txt"));
  EXPECT_EQ(test::ReadFile(Root() / "sub/b.txt"), "bravo");
}

TEST_F(DownloadTest, PathsLeavingTheDownloadRootAreRefused) {
  for (const std::string& evil : {std::string("../escape.txt"), std::string("/tmp/abs.txt"), std::string("a/../../x.txt")}) {
    DownloadManifestModel_quen manifest = Manifest("1.0", {{"ok.txt", "fine"}});
    auto bad = std::make_shared<AssetModel>();
    bad->path = evil;
    bad->md5 = "x";
    manifest.assets.push_back(bad);
    test::WriteFile(dir_ / "site/pkg/ok.txt", "fine");
    test::WriteFile(dir_ / "site/SlotsSkin/skin_v2.1/evil/project_evil.manifest", manifest.ToJson());
    fs::remove(Root() / "Slots/project_evil.manifest");
    events_.clear();
    auto* m = MakeManager();
    m->AddDownload("evil", "1.0", false);
    RunUntilEvents(m, 2);
    EXPECT_EQ(events_.back(), "failed evil") << evil;
    EXPECT_TRUE(log_.Contains(log::Level::Error, evil)) << evil;
    EXPECT_FALSE(fs::exists(dir_ / "data/escape.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "data/x.txt"));
    Reset();
  }
}

// The game downloader writes into the persistent data folder itself: entries that would land on
// the shell's own files are refused like climbing paths, and the settings kept there survive.
TEST_F(DownloadTest, GamePackagesCannotOverwriteTheShellsOwnFiles) {
  engine::Prefs::Global().Open(dir_ / "data/prefs.sqlite");
  for (int i = 0; i < 200; ++i) engine::Prefs::Global().SetInt("setting" + std::to_string(i), i);
  auto* game = MakeManager<DownloadMngForGame_quen>("Game");
  for (const std::string& own : {std::string("prefs.sqlite"), std::string("prefs.sqlite-wal"), std::string("prefs.sqlite-journal"),
                                 std::string("Log/2024-01-01.txt"), std::string("LogZip/old.zip")}) {
    SCOPED_TRACE(own);
    const std::string name = "pkg" + std::to_string(std::hash<std::string>{}(own) % 100000);
    test::WriteFile(dir_ / "site/pkg" / own, "not yours");
    test::WriteFile(dir_ / "site/pkg/Resources/ok.txt", "fine");
    test::WriteFile(dir_ / "site/GameQuenRename" / name / "Android/tag_v1.1" / ("project_" + name + ".manifest"),
                    Manifest("1.0", {{"Resources/ok.txt", "fine"}, {own, "not yours"}}).ToJson());
    events_.clear();
    game->AddDownload(name, "1.0", false);
    RunUntilEvents(game, 2);
    EXPECT_EQ(events_.back(), "failed " + name);
    EXPECT_TRUE(log_.Contains(log::Level::Error, own));
    EXPECT_NE(test::ReadFile(dir_ / "data" / own), "not yours");
  }
  engine::Prefs::Global().Close();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(engine::Prefs::Global().GetInt("setting" + std::to_string(i), -1), i);
  engine::Prefs::Global().Open(dir_ / "prefs.db");
}

TEST_F(DownloadTest, PersistedListRoundTrip) {
  auto* m = MakeManager();
  m->PackageServerUrl = "http://127.0.0.1:1/";  // nothing answers: packages stay in the list a while
  engine::Prefs::Global().SetString("SlotsSkinDownloadingList",
                                    "{\"packageNameList\":[\"abc_1.2\",\"plain\",\"two_parts_3.0\"]}");
  m->restoreDownloadingList();
  EXPECT_EQ(m->getDownloadingNames(), "abc,plain,two");
  m->saveDownloadingList();
  EXPECT_EQ(engine::Prefs::Global().GetString("SlotsSkinDownloadingList"),
            "{\"packageNameList\":[\"abc_1.2\",\"plain_1.0.0\",\"two_parts\"]}");

  // A broken list ends the restore and keeps what was added before.
  Reset();
  auto* n = MakeManager();
  n->PackageServerUrl = "http://127.0.0.1:1/";
  for (const char* bad : {"{\"packageNameList\":[\"x_1\",7]}", "not json", "{\"packageNameList\":5}"}) {
    engine::Prefs::Global().SetString("SlotsSkinDownloadingList", bad);
    n->restoreDownloadingList();
  }
  EXPECT_EQ(n->getDownloadingNames(), "");  // entries are checked before any is added
}

TEST_F(DownloadTest, VariantsHaveTheirOwnInstancesKeysAndFolders) {
  auto* base = MakeManager<DownloadMng_quen>("Base");
  auto* game = MakeManager<DownloadMngForGame_quen>("Game");
  auto* hall = MakeManager<DownloadMngForHallIcon_quen>("Hall");
  auto* coll = MakeManager<DownloadMngForCollection_quen>("Collection");
  EXPECT_EQ(DownloadMng_quen::getInstance(), base);
  EXPECT_EQ(DownloadMngForGame_quen::getInstance(), game);
  EXPECT_EQ(DownloadMngForHallIcon_quen::getInstance(), hall);
  EXPECT_EQ(DownloadMngForCollection_quen::getInstance(), coll);
  EXPECT_EQ(game->getDownloadingListLocalDataName(), "GameDownloadingList");
  EXPECT_EQ(hall->getServerManifestPath("x"), "HallIcon/tag_v2.0/x/");
  EXPECT_EQ(coll->getUserDefaultSaveName("x"), "CollectionPackage_x");
  EXPECT_EQ(game->GetLocalPath(), (dir_ / "data").string());

  // A game package: manifest under GameQuenRename/…/Android/tag_v1.1/, kept in data/Game/<name>/.
  test::WriteFile(dir_ / "site/pkg/Resources/g.txt", "game file");
  test::WriteFile(dir_ / "site/GameQuenRename/slotx/Android/tag_v1.1/project_slotx.manifest",
                  Manifest("3.0", {{"Resources/g.txt", "game file"}}).ToJson());
  game->AddDownload("slotx", "3.0", true);
  RunUntilEvents(game, 2);
  EXPECT_EQ(events_.back(), "completed slotx");
  EXPECT_TRUE(fs::exists(dir_ / "data/Game/slotx/project_slotx.manifest"));
  EXPECT_EQ(test::ReadFile(dir_ / "data/Resources/g.txt"), "game file");
  EXPECT_EQ(engine::Prefs::Global().GetString("DownloadPackage_slotx"), "3.0");
  EXPECT_EQ(engine::Prefs::Global().GetString("GameDownloadingList"), "{\"packageNameList\":[]}");
  EXPECT_FALSE(engine::Prefs::Global().HasKey("SlotsSkinDownloadingList"));
}

TEST_F(DownloadTest, MediaTasksAndSaves) {
  auto* m = MakeManager();
  engine::Texture2D pic(2, 2);
  pic.mutable_pixels()[0] = 200;
  m->Save2LocalPath("http://example/pic.png", pic);
  std::string saved = "/" + download::ShortMd5("http://example/pic.png") + ".png";
  ASSERT_TRUE(fs::exists(Root().string() + saved));

  int calls = 0;
  std::shared_ptr<engine::Texture2D> got;
  m->StartTask(m->LoadImage(saved.substr(1), [&](std::shared_ptr<engine::Texture2D> t) { ++calls, got = t; }));
  int missing_calls = 0;
  bool missing_null = false;
  m->StartTask(m->LoadImage("nope.png", [&](std::shared_ptr<engine::Texture2D> t) { ++missing_calls, missing_null = !t; }));
  int clip_calls = 0;
  m->StartTask(m->LoadAudioClip(Root().string(), "nope.mp3", [&](std::shared_ptr<engine::AudioClip>) { ++clip_calls; }));
  int download_calls = 0;
  bool download_ok = true;
  m->StartTask(m->DownloadImage(server_.url() + "none.png", [&](bool ok, std::shared_ptr<engine::Texture2D>) {
    ++download_calls, download_ok = ok;
  }));
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((calls == 0 || download_calls == 0 || missing_calls == 0) && std::chrono::steady_clock::now() < limit)
    World::Get().RunFrame();
  for (int i = 0; i < 10; ++i) World::Get().RunFrame();
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pixels(), pic.pixels());
  EXPECT_EQ(missing_calls, 1);
  EXPECT_TRUE(missing_null);
  EXPECT_TRUE(log_.Contains(log::Level::Warning, "load image failed: file://"));
  EXPECT_EQ(clip_calls, 0);
  EXPECT_EQ(download_calls, 1);
  EXPECT_FALSE(download_ok);
}

TEST(ManifestJsonWriter, WritesWhatToJsonWrites) {
  DownloadManifestModel_quen m = Manifest("1.0", {{"a\"false}],b", "x"}, {"false}]", "y"}, {"c", "z"}});
  m.engineVersion = "e";
  m.remoteVersionUrl = "false}],\u00e9";
  download::ManifestJsonWriter writer;
  writer.Prepare(m);
  for (int round = 0; round < 3; ++round) {
    m.assets[static_cast<size_t>(round)]->isCompleted = true;
    EXPECT_EQ(writer.Write(m), m.ToJson());
  }
  DownloadManifestModel_quen empty;
  writer.Prepare(empty);
  EXPECT_EQ(writer.Write(empty), empty.ToJson());
}

TEST(ShortMd5, MiddleEightBytesUppercase) {
  EXPECT_EQ(download::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(download::Md5Hex(std::string(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
  // md5("abc") = 900150983cd24fb0 d6963f7d28e17f72
  EXPECT_EQ(download::ShortMd5("abc"), "3CD24FB0D6963F7D");
}

TEST(ComparisonRule, LinearRuleMatchesTheFirstMatchWalk) {
  DownloadManifestModel_quen completed, fresh;
  auto add = [](DownloadManifestModel_quen& m, std::string path, std::string md5, bool done) {
    auto a = std::make_shared<AssetModel>();
    a->path = std::move(path), a->md5 = std::move(md5), a->isCompleted = done;
    m.assets.push_back(a);
  };
  // Duplicate paths: the first entry decides, even when a later one would match.
  add(completed, "dup", "old", true), add(completed, "dup", "new", true), add(completed, "same", "m", true);
  add(fresh, "dup", "new", false), add(fresh, "same", "m", false), add(fresh, "gone", "z", false),
      add(fresh, "flagged", "q", true);
  auto a = fresh.Clone(), b = fresh.Clone();
  download::ApplyCompleted(a, completed);
  download::ApplyCompletedByWalk(b, completed);
  EXPECT_EQ(a.ToJson(), b.ToJson());
  EXPECT_EQ(a.ToJson(),
            "{\"assets\":[{\"path\":\"dup\",\"md5\":\"new\",\"isCompleted\":false},{\"path\":\"same\",\"md5\":\"m\","
            "\"isCompleted\":true},{\"path\":\"gone\",\"md5\":\"z\",\"isCompleted\":false},{\"path\":\"flagged\","
            "\"md5\":\"q\",\"isCompleted\":true}],\"engineVersion\":\"\",\"packageUrl\":\"\",\"remoteManifestUrl\":\"\","
            "\"remoteVersionUrl\":\"\",\"version\":\"\"}");
}

}  // namespace
}  // namespace quen
