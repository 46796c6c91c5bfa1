// A package download killed mid-way by SIGKILL, then resumed by a fresh manager: the persisted
// list brings the package back and only the files not flagged in the working copy are fetched.
// The downloading side runs in a forked child, so the kill is a real one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/run_fixture.h"
#include "download/download_mng.h"
#include "download/md5.h"
#include "platform/core/application.h"
#include "platform/core/prefs.h"
#include "platform/core/world.h"
#include "platform/base/log.h"
#include "tests/support/temp_dir.h"
#include "tools/contentserver/content_server.h"

namespace quen {
namespace {

namespace fs = std::filesystem;
using download::DownloadManifestModel_quen;

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a.txt", "alpha"}, {"sub/b.txt", "bravo"}, {"sub/c.txt", "charlie"}};

[[noreturn]] void RunDownloaderUntilKilled(const fs::path& dir, const std::string& server) {
  log::SetStderrEnabled(false);
  engine::Application::SetPersistentDataPath(dir / "data");
  engine::Prefs::Global().Open(dir / "prefs.db");
  auto* m = engine::GameObject::Create("Downloader")->AddComponent<DownloadMng_quen>();
  m->setDownloadServerAddress(server);
  engine::World::Get().RunFrame();
  m->AddDownload("abc", "1.0", true);
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) engine::World::Get().RunFrame();
  _exit(3);  // never reached when the parent kills us in time
}

bool FirstFileFlagged(const fs::path& working) {
  std::error_code ec;
  if (!fs::exists(working, ec)) return false;
  try {
    auto m = DownloadManifestModel_quen::FromJson(test::ReadFile(working));
    return !m.assets.empty() && m.assets[0]->isCompleted;
  } catch (const std::exception&) {
    return false;  // cannot happen with whole-file renames, but a test must not hang on it
  }
}

using ResumeAfterKill = test::RunFixture;

TEST_F(ResumeAfterKill, OnlyUnflaggedFilesAreFetchedAgain) {
  test::TempDir dir;
  DownloadManifestModel_quen manifest;
  manifest.version = "1.0";
  manifest.packageUrl = "pkg/";
  for (auto& [path, content] : kFiles) {
    test::WriteFile(dir / "site/pkg" / path, content);
    auto a = std::make_shared<download::AssetModel>();
    a->path = path;
    a->md5 = download::Md5Hex(content);
    manifest.assets.push_back(a);
  }
  test::WriteFile(dir / "site/SlotsSkin/skin_v2.1/abc/project_abc.manifest", manifest.ToJson());
  // The child is forked before the server starts its threads: a child of a threaded process may
  // only call async-signal-safe functions, and a lock held by another thread at the fork (the
  // allocator's, the sanitizer's) would stay held in the child for ever. It waits for the
  // server's address on a pipe.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(go[1]);
    char url[256] = {};
    ssize_t n = read(go[0], url, sizeof url - 1);
    if (n <= 0) _exit(4);
    RunDownloaderUntilKilled(dir.path(), std::string(url, static_cast<size_t>(n)));
  }
  close(go[0]);
  contentserver::ContentServer server(dir / "site");
  ASSERT_TRUE(server.Start());
  server.SetFault("/pkg/sub/", contentserver::Fault{.delay_ms = 3000});
  std::string url = server.url();
  ASSERT_EQ(write(go[1], url.data(), url.size()), static_cast<ssize_t>(url.size()));
  close(go[1]);

  const fs::path working = dir / "data/Resources/Slots/project_abc.manifest";
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!FirstFileFlagged(working) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";
  ASSERT_TRUE(FirstFileFlagged(working));
  EXPECT_FALSE(fs::exists(dir / "data/Resources/sub/b.txt"));

  server.ClearFaults();
  server.ClearRequests();
  log::Capture quiet;
  engine::Application::SetPersistentDataPath(dir / "data");
  engine::Prefs::Global().Open(dir / "prefs.db");
  auto* m = engine::GameObject::Create("Downloader")->AddComponent<DownloadMng_quen>();
  m->setDownloadServerAddress(server.url());
  bool completed = false;
  m->UCompleted.Add([&] { completed = true; });
  engine::World::Get().RunFrame();
  m->restoreDownloadingList();
  limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!completed && std::chrono::steady_clock::now() < limit) engine::World::Get().RunFrame();
  EXPECT_TRUE(completed);
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/pkg/sub/b.txt", "/pkg/sub/c.txt"}));
  for (auto& [path, content] : kFiles) EXPECT_EQ(test::ReadFile(dir / "data/Resources" / path), content);
  // What the killed run was writing has been overwritten and renamed into place: no temporary
  // file is left beside the package files or the manifests.
  for (auto& e : fs::recursive_directory_iterator(dir / "data/Resources")) {
    EXPECT_EQ(e.path().string().find(".download"), std::string::npos) << e.path();
    EXPECT_EQ(e.path().string().find(".saving"), std::string::npos) << e.path();
  }
  engine::Prefs::Global().Close();
}

}  // namespace
}  // namespace quen
