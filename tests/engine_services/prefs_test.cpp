#include "tests/support/run_fixture.h"
#include "platform/core/prefs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/core/application.h"
#include "platform/base/log.h"
#include "tests/support/temp_dir.h"

namespace quen::engine {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> AsideFiles(const fs::path& dir, std::string_view prefix) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A real store with a handful of rows, written by SQLite itself and closed cleanly.
void MakeStoreWithRows(const fs::path& file, int rows) {
  Prefs p;
  p.Open(file);
  for (int i = 0; i < rows; ++i) p.SetString("key" + std::to_string(i), std::string(200, char('a' + i % 26)));
  p.Close();
}

TEST(Prefs, TypedValuesDefaultsAndDeletes) {
  test::TempDir dir;
  Prefs p;
  p.Open(dir / "prefs.sqlite");

  p.SetInt("int", std::numeric_limits<int64_t>::min());
  p.SetFloat("float", 0.1);
  p.SetFloat("inf", -std::numeric_limits<double>::infinity());
  p.SetString("str", std::string("a\0b \xE4\xB8\xAD", 7));
  p.SetString("empty", "");
  p.SetString("'; DROP TABLE prefs; --", "x');--");
  p.SetInt("", 5);

  EXPECT_EQ(p.GetInt("int"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(p.GetFloat("float"), 0.1);
  EXPECT_EQ(p.GetFloat("inf"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(p.GetString("str"), std::string("a\0b \xE4\xB8\xAD", 7));
  EXPECT_EQ(p.GetString("empty", "def"), "");
  EXPECT_EQ(p.GetString("'; DROP TABLE prefs; --"), "x');--");
  EXPECT_EQ(p.GetInt(""), 5);

  // A value stored under another type reads as the caller's default.
  for (std::string_view key : {"int", "float", "str"}) {
    SCOPED_TRACE(key);
    if (key != "int") EXPECT_EQ(p.GetInt(key, -3), -3);
    if (key != "float") EXPECT_EQ(p.GetFloat(key, -3.5), -3.5);
    if (key != "str") EXPECT_EQ(p.GetString(key, "d"), "d");
  }
  EXPECT_EQ(p.GetInt("missing", 11), 11);
  EXPECT_EQ(p.GetString("missing"), "");

  // Setting another type replaces the value and its type.
  p.SetString("int", "now text");
  EXPECT_EQ(p.GetInt("int", 1), 1);
  EXPECT_EQ(p.GetString("int"), "now text");

  // NaN cannot be stored; the old value stays.
  {
    log::Capture capture;
    p.SetFloat("float", std::nan(""));
    EXPECT_TRUE(capture.Contains(log::Level::Error, "NaN"));
  }
  EXPECT_EQ(p.GetFloat("float"), 0.1);

  EXPECT_TRUE(p.HasKey("str"));
  p.DeleteKey("str");
  EXPECT_FALSE(p.HasKey("str"));
  EXPECT_TRUE(p.HasKey("float"));
  p.DeleteAll();
  EXPECT_FALSE(p.HasKey("float"));
  EXPECT_FALSE(p.HasKey(""));
  p.Save();
}

TEST(Prefs, ValuesOutliveCloseAndReopenInAnotherInstance) {
  test::TempDir dir;
  fs::path file = dir / "nested" / "folder" / "prefs.sqlite";
  {
    Prefs p;
    p.Open(file);
    p.SetInt("AppOpendCount", 3);
    p.SetString("WebLoadingImgNewPath", "Resources/splash.png");
    p.SetFloat("volume", 0.75);
    p.Close();
    EXPECT_FALSE(p.IsOpen());
    EXPECT_EQ(p.GetInt("AppOpendCount"), 3);  // the next use opens the same file again
    EXPECT_TRUE(p.IsOpen());
  }
  Prefs again;
  again.Open(file);
  EXPECT_EQ(again.File(), file);
  EXPECT_EQ(again.GetInt("AppOpendCount"), 3);
  EXPECT_EQ(again.GetString("WebLoadingImgNewPath"), "Resources/splash.png");
  EXPECT_EQ(again.GetFloat("volume"), 0.75);
}

// A child process sets keys one after another and reports each set once it has returned; the
// parent kills it without warning. Every reported key must be in the file.
TEST(Prefs, EverySetThatReturnedSurvivesAKilledProcess) {
  test::TempDir dir;
  fs::path file = dir / "prefs.sqlite";
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    log::SetStderrEnabled(false);
    Prefs p;
    p.Open(file);
    for (int32_t i = 0; i < 100000; ++i) {
      p.SetInt("k" + std::to_string(i), i);
      if (write(pipeFds[1], &i, sizeof i) != sizeof i) _exit(2);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  int32_t last = -1, value = 0;
  while (last < 40 && read(pipeFds[0], &value, sizeof value) == sizeof value) last = value;
  kill(child, SIGKILL);
  while (read(pipeFds[0], &value, sizeof value) == sizeof value) last = value;
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
  ASSERT_GE(last, 40);

  Prefs p;
  p.Open(file);
  for (int32_t i = 0; i <= last; ++i) ASSERT_EQ(p.GetInt("k" + std::to_string(i), -1), i) << "key " << i;
}

TEST(Prefs, DamagedFilesAreMovedAsideIntactAndAFreshStoreStarts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"not a database", [](const fs::path& f) { test::WriteFile(f, std::string(5000, 'x') + "plain text"); }},
      {"damaged page",
       [](const fs::path& f) {
         MakeStoreWithRows(f, 200);
         std::string bytes = test::ReadFile(f);
         ASSERT_GT(bytes.size(), 3 * 4096u);
         for (size_t i = 4096 + 8; i < 2 * 4096; ++i) bytes[i] = char(0xA5);  // second page's b-tree
         test::WriteFile(f, bytes);
       }},
      {"another program's table",
       [](const fs::path& f) {
         sqlite3* db = nullptr;
         sqlite3_open(f.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE prefs(name TEXT, other INT); INSERT INTO prefs VALUES('a', 1)", nullptr,
                      nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"truncated below one page",
       [](const fs::path& f) {
         MakeStoreWithRows(f, 1);
         test::WriteFile(f, test::ReadFile(f).substr(0, 300));
       }},
      {"a folder in its place", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::path file = dir / "prefs.sqlite";
    c.damage(file);
    std::string before = fs::is_regular_file(file) ? test::ReadFile(file) : "";

    log::Capture capture;
    Prefs p;
    p.Open(file);
    EXPECT_TRUE(capture.Contains(log::Level::Error, file.string())) << "the error names the file";

    auto aside = AsideFiles(dir.path(), "prefs.sqlite.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename().string().size(), std::string("prefs.sqlite.corrupt-yyyyMMdd-HHmmss").size());
    if (!before.empty()) EXPECT_TRUE(test::ReadFile(aside[0]) == before) << "moved aside unchanged";

    p.SetInt("fresh", 1);
    EXPECT_EQ(p.GetInt("fresh"), 1);
    EXPECT_EQ(p.File(), file);
    p.Close();
    Prefs reopened;
    reopened.Open(file);
    EXPECT_EQ(reopened.GetInt("fresh"), 1);
  }
}

TEST(Prefs, MovingAsideKeepsTheWriteAheadLogWithItsDatabase) {
  test::TempDir dir;
  fs::path file = dir / "prefs.sqlite";
  test::WriteFile(file, "garbage that is not SQLite at all, long enough to have a header......");
  test::WriteFile(dir / "prefs.sqlite-wal", "wal bytes");
  test::WriteFile(dir / "prefs.sqlite.corrupt-19990101-000000", "an older one stays");
  log::Capture capture;
  Prefs p;
  p.Open(file);
  auto aside = AsideFiles(dir.path(), "prefs.sqlite.corrupt-2");
  std::string listing;
  for (auto& e : fs::directory_iterator(dir.path())) listing += e.path().filename().string() + " ";
  ASSERT_EQ(aside.size(), 2u) << "the database and its -wal: " << listing;
  EXPECT_EQ(test::ReadFile(aside[1]), "wal bytes");
  EXPECT_EQ(aside[1].string(), aside[0].string() + "-wal");
  EXPECT_EQ(test::ReadFile(dir / "prefs.sqlite.corrupt-19990101-000000"), "an older one stays");
}

TEST(Prefs, UnreachableFilesFallBackToMemoryWithoutTouchingThem) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  test::TempDir dir;
  {
    // An unreadable store is moved aside, never written over.
    fs::path file = dir / "unreadable.sqlite";
    MakeStoreWithRows(file, 3);
    std::string before = test::ReadFile(file);
    chmod(file.c_str(), 0);
    log::Capture capture;
    Prefs p;
    p.Open(file);
    auto aside = AsideFiles(dir.path(), "unreadable.sqlite.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    chmod(aside[0].c_str(), 0600);
    EXPECT_TRUE(test::ReadFile(aside[0]) == before);
    p.SetInt("a", 1);
    EXPECT_EQ(p.GetInt("a"), 1);
  }
  {
    // A folder that cannot be written: the store runs in memory for this run.
    fs::path locked = dir / "locked";
    fs::create_directories(locked);
    chmod(locked.c_str(), 0500);
    log::Capture capture;
    Prefs p;
    p.Open(locked / "prefs.sqlite");
    p.SetString("k", "v");
    EXPECT_EQ(p.GetString("k"), "v");
    EXPECT_TRUE(p.File().empty());
    EXPECT_TRUE(capture.Contains(log::Level::Error, (locked / "prefs.sqlite").string()));
    EXPECT_TRUE(fs::is_empty(locked));
  }
}

using PrefsOfTheRun = test::RunFixture;

TEST_F(PrefsOfTheRun, GlobalOpensTheStoreInThePersistentDataFolder) {
  test::TempDir dir;
  Application::SetPersistentDataPath(dir / "data");
  Prefs::Global().SetInt("AppOpendCount", 2);
  EXPECT_EQ(Prefs::Global().File(), dir / "data" / "prefs.sqlite");
  EXPECT_TRUE(fs::exists(dir / "data" / "prefs.sqlite"));
  EXPECT_EQ(&Prefs::Global(), &Prefs::Global());
  Prefs::Global().Close();
}

}  // namespace
}  // namespace quen::engine
