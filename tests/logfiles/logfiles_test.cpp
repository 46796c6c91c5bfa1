// LogFileMng: the age rule and the archive, read back with libzip; bad names, unreadable entries
// and unwritable targets; the optional upload to the collector on loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/world.h"
#include "services/logfiles/log_file_mng.h"
#include "services/logfiles/logfiles_types.h"
#include "tests/support/run_fixture.h"
#include "tools/collector/collector.h"

namespace quen {
namespace {

namespace fs = std::filesystem;

// "yyyy-MM-dd.txt" of the local day `days` before today.
std::string Day(int days) {
  std::time_t t = std::time(nullptr) - days * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d.txt", &tm);
  return name;
}

struct Entry {
  std::string content;
  bool deflated = false;
};

// Every entry of a zip archive, by name, in the archive's order.
std::vector<std::pair<std::string, Entry>> ReadZip(const fs::path& file) {
  std::vector<std::pair<std::string, Entry>> out;
  int error = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (!za) {
    ADD_FAILURE() << "cannot open " << file << ": " << error;
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    Entry e;
    e.deflated = st.comp_method == ZIP_CM_DEFLATE;
    if (st.size > 0) {
      zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
      e.content.resize(st.size);
      zip_fread(f, e.content.data(), st.size);
      zip_fclose(f);
    }
    out.emplace_back(st.name, e);
  }
  zip_close(za);
  return out;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, Entry>>& entries) {
  std::vector<std::string> names;
  for (const auto& [name, e] : entries) names.push_back(name);
  return names;
}

class LogFilesTest : public test::RunFixture {
 protected:
  LogFilesTest() : RunFixture(&LogFileTypes) {}
  fs::path Log(const std::string& name) const { return LogFileMng::LogFolder() / name; }
  fs::path Zip(const std::string& name) const { return LogFileMng::ArchiveFolder() / name; }
  void Write(const std::string& name, const std::string& content = "a line\n") { test::WriteFile(Log(name), content); }
};

TEST_F(LogFilesTest, TheAgeRuleAndTheArchive) {
  const std::string today = Day(0), yesterday = Day(1), old = Day(5);
  Write(yesterday, "yesterday's lines\n");
  Write(old);
  Write("notes.txt");
  Write("crash.log", "a crash\n");
  Write("sub/a.txt", "nested\n");
  // The shell's own log fills the folder.
  log::SetFileFolder(LogFileMng::LogFolder());
  log::Info("a line of today's log");
  log::SetFileFolder({});

  LogFileMng::UploadLogFiles("logs.zip");
  EXPECT_TRUE(fs::exists(Log(today)));
  EXPECT_TRUE(fs::exists(Log(yesterday)));
  EXPECT_FALSE(fs::exists(Log(old))) << "five days old";
  EXPECT_FALSE(fs::exists(Log("notes.txt"))) << "not a date";
  EXPECT_TRUE(fs::exists(Log("crash.log"))) << "not a .txt file";
  EXPECT_TRUE(fs::exists(Log("sub/a.txt"))) << "only files directly in the folder are aged";

  auto entries = ReadZip(Zip("logs.zip"));
  std::vector<std::string> expected{"Log/", "Log/" + yesterday, "Log/" + today, "Log/crash.log", "Log/sub/", "Log/sub/a.txt"};
  std::sort(expected.begin() + 1, expected.begin() + 4);
  EXPECT_EQ(Names(entries), expected);
  std::map<std::string, Entry> by_name(entries.begin(), entries.end());
  EXPECT_EQ(by_name["Log/" + yesterday].content, "yesterday's lines\n");
  EXPECT_NE(by_name["Log/" + today].content.find("a line of today's log"), std::string::npos);
  EXPECT_TRUE(by_name["Log/crash.log"].deflated);
  EXPECT_EQ(by_name["Log/sub/a.txt"].content, "nested\n");
}

TEST_F(LogFilesTest, OnlyTheLastArchiveStays) {
  Write(Day(0));
  LogFileMng::UploadLogFiles("first.zip");
  LogFileMng::UploadLogFiles("second.zip");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(LogFileMng::ArchiveFolder())) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"second.zip"});
}

TEST_F(LogFilesTest, NoLogFolderNoArchive) {
  test::WriteFile(Zip("kept.zip"), "an earlier archive");
  LogFileMng::UploadLogFiles("new.zip");
  LogFileMng::DeleteOldLogFile();
  EXPECT_FALSE(fs::exists(Zip("new.zip")));
  EXPECT_EQ(test::ReadFile(Zip("kept.zip")), "an earlier archive");
}

TEST_F(LogFilesTest, ArchiveNamesStayInTheArchiveFolder) {
  Write(Day(0));
  test::WriteFile(Zip("kept.zip"), "an earlier archive");
  for (const char* name : {"../escape.zip", "a/b.zip", "a\\b.zip", "..", ".", "", "/tmp/abs.zip"}) {
    SCOPED_TRACE(name);
    log::Capture capture;
    EXPECT_FALSE(LogFileMng::PackLogFolder(name));
    EXPECT_TRUE(capture.Contains(log::Level::Error, "\"" + std::string(name) + "\""));
  }
  EXPECT_FALSE(fs::exists(LogFileMng::ArchiveFolder().parent_path() / "escape.zip"));
  EXPECT_FALSE(fs::exists("/tmp/abs.zip"));
  EXPECT_EQ(test::ReadFile(Zip("kept.zip")), "an earlier archive") << "a refused name changes nothing";
}

TEST_F(LogFilesTest, UnreadableEntriesAreSkippedAndTheArchiveIsStillWhole) {
  Write(Day(0), "today\n");
  Write("b.log", "readable\n");
  fs::create_symlink(Log("nowhere"), Log("a-dangling.log"));
  ASSERT_EQ(::mkfifo(Log("pipe.log").c_str(), 0600), 0);
  Write("loop/x.log", "in a sub-folder\n");
  fs::create_directory_symlink(LogFileMng::LogFolder(), Log("loop/up"));
  bool root = ::geteuid() == 0;  // root reads whatever the permissions say
  if (!root) {
    Write("locked.log", "secret\n");
    fs::permissions(Log("locked.log"), fs::perms::none);
    Write("zz-locked/y.log");
    fs::permissions(Log("zz-locked"), fs::perms::none);
  }
  log::Capture capture;
  ASSERT_TRUE(LogFileMng::PackLogFolder("logs.zip"));
  std::vector<std::string> names = Names(ReadZip(Zip("logs.zip")));
  std::vector<std::string> expected{"Log/", "Log/" + Day(0), "Log/b.log", "Log/loop/", "Log/loop/x.log"};
  std::sort(expected.begin() + 1, expected.begin() + 3);
  if (!root) expected.push_back("Log/zz-locked/");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(capture.Count("[ZipUtility.ZipFile]: "), root ? 2u : 3u) << "the dangling link, the pipe (and the locked file)";
  if (!root) {
    EXPECT_TRUE(capture.Contains(log::Level::Error, "[ZipUtility.ZipDirectory]: "));
  }
  EXPECT_TRUE(fs::exists(Log("b.log")));
}

TEST_F(LogFilesTest, ATargetThatCannotBeWrittenIsAClearError) {
  Write(Day(0));
  fs::create_directories(Zip("taken.zip"));  // a folder where the archive would go
  log::Capture capture;
  EXPECT_FALSE(LogFileMng::PackLogFolder("taken.zip"));
  EXPECT_TRUE(capture.Contains(log::Level::Error, Zip("taken.zip").string()));
  EXPECT_TRUE(fs::is_directory(Zip("taken.zip")));

  fs::remove_all(LogFileMng::ArchiveFolder());
  test::WriteFile(LogFileMng::ArchiveFolder(), "a file where the archive folder goes");
  capture.Clear();
  EXPECT_FALSE(LogFileMng::PackLogFolder("logs.zip"));
  EXPECT_TRUE(capture.Contains(log::Level::Error, LogFileMng::ArchiveFolder().string()));
  EXPECT_TRUE(fs::exists(Log(Day(0)))) << "the logs stay";
}

TEST_F(LogFilesTest, DatesAsTheGeneralParserReadsThem) {
  std::tm may{};
  may.tm_year = 124, may.tm_mon = 4, may.tm_mday = 1, may.tm_isdst = -1;
  std::time_t midnight = std::mktime(&may);
  struct Case {
    const char* text;
    std::optional<std::time_t> when;
  };
  for (const Case& c : {Case{"2024-05-01", midnight}, Case{"2024/05/01", midnight}, Case{"2024.5.1", midnight},
                        Case{"5/1/2024", midnight}, Case{"2024-05-01 13:30", midnight + 13 * 3600 + 1800},
                        Case{"2024-05-01T13:30:15", midnight + 13 * 3600 + 1815}, Case{"2024-02-29", std::nullopt},
                        Case{"2023-02-29", std::nullopt}, Case{"2024-13-01", std::nullopt}, Case{"notes", std::nullopt},
                        Case{"2024-05-01x", std::nullopt}, Case{"", std::nullopt}, Case{"2024-05-01 25:00", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    std::optional<std::time_t> got = ParseLocalDateTime(c.text);
    if (std::string_view(c.text) == "2024-02-29") {
      EXPECT_TRUE(got.has_value()) << "a leap day";
      continue;
    }
    EXPECT_EQ(got, c.when);
  }
}

TEST_F(LogFilesTest, TheFinishedArchiveCanBeUploaded) {
  collector::Collector collector;
  ASSERT_TRUE(collector.Start());
  framework::Config::Global().Set("LogFileMng", "UploadUrl", collector.url() + "/logs");
  Write(Day(0), "today\n");
  LogFileMng::UploadLogFiles("support.zip");
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (collector.Count("/logs") == 0 && std::chrono::steady_clock::now() < limit) {
    engine::World::Get().RunFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(collector.Count("/logs"), 1u);
  collector::Received r = collector.Requests().back();
  EXPECT_EQ(r.headers["content-type"].rfind("multipart/form-data; boundary=", 0), 0u);
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].name, "file");
  EXPECT_EQ(r.parts[0].filename, "support.zip");
  EXPECT_EQ(r.parts[0].content_type, "application/zip");
  EXPECT_EQ(r.parts[0].content, test::ReadFile(Zip("support.zip")));
  collector.Stop();
}

}  // namespace
}  // namespace quen
