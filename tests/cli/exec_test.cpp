// `quen exec` as a user runs it: exit statuses, arguments, frames, the error report.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <zip.h>

#include <array>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/quen_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using quen::test::Result;
using quen::test::RunQuen;

// A run's --json report; a null document when the file holds no JSON object.
rapidjson::Document Report(const fs::path& file) {
  rapidjson::Document d;
  d.Parse(quen::test::ReadFile(file).c_str());
  if (!d.IsObject()) d.SetNull();
  return d;
}
int64_t Number(const rapidjson::Value& report, const char* key) {
  return report.IsObject() && report.HasMember(key) && report[key].IsInt64() ? report[key].GetInt64() : -2;
}
std::vector<std::string> Strings(const rapidjson::Value& report, const char* key) {
  std::vector<std::string> out;
  if (report.IsObject() && report.HasMember(key) && report[key].IsArray())
    for (const auto& v : report[key].GetArray()) out.push_back(v.IsString() ? v.GetString() : "?");
  return out;
}
std::map<std::string, int64_t> Counts(const rapidjson::Value& report, const char* key) {
  std::map<std::string, int64_t> out;
  if (report.IsObject() && report.HasMember(key) && report[key].IsObject())
    for (const auto& m : report[key].GetObject()) out[m.name.GetString()] = m.value.IsInt64() ? m.value.GetInt64() : -2;
  return out;
}

// The first column of each row a query gives, as text, from a run's settings store (opened
// read-only); a statement that does not run fails the test.
std::vector<std::string> Query(const fs::path& db_file, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_file << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(s, 0);
      rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}
std::string Pref(const fs::path& db_file, const std::string& key) {
  auto rows = Query(db_file, "SELECT value FROM prefs WHERE key = '" + key + "'");
  return rows.empty() ? "(none)" : rows[0];
}

// The names of a zip archive's entries.
std::set<std::string> ZipNames(const fs::path& file) {
  std::set<std::string> names;
  int error = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (!za) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) names.insert(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
  zip_close(za);
  return names;
}

// What every run of the demo app leaves in its data folder: the click on the login window's start
// button counted `clicks` times in all, as many rewarded videos watched, a reminder to come back
// scheduled for later, and the log folder packed (which happens once the demo is done).
void ExpectDemoEffects(const fs::path& data, const std::string& clicks) {
  const fs::path prefs = data / "prefs.sqlite";
  EXPECT_EQ(Pref(prefs, "StartClicks"), clicks);
  EXPECT_EQ(Pref(prefs, "VideosWatched"), clicks);
  auto reminders = Query(prefs, "SELECT fire_time FROM notifications WHERE shown = 0");
  ASSERT_EQ(reminders.size(), 1u);
  EXPECT_GT(std::stoll(reminders[0]), static_cast<long long>(std::time(nullptr)) + 7 * 3600);
  std::set<std::string> zipped = ZipNames(data / "LogZip" / "demo-logs.zip");
  ASSERT_FALSE(fs::is_empty(data / "Log"));
  for (const auto& e : fs::directory_iterator(data / "Log"))
    EXPECT_TRUE(zipped.count("Log/" + e.path().filename().string())) << e.path();
}

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quen-exec-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Script(const std::string& name, const std::string& code) {
    fs::path p = dir / name;
    std::ofstream(p) << code;
    return p.string();
  }
  std::string Data() const { return "--data " + (dir / "data").string(); }
  fs::path dir;
};

}  // namespace

TEST_F(ExecTest, ExitStatuses) {
  struct Case {
    const char* name;
    std::string code;
    std::string extra;
    int status;
    const char* output;
  } cases[] = {
      // Without --frames a run lasts until the script quits.
      {"quit", "return function() coroutine.yield() CS.Engine.Application.Quit() end", "", 0, ""},
      {"frames", "n = 0 CS.Engine.Coroutine.Start(function() while true do n = n + 1 print(n) coroutine.yield() end end)",
       "--frames 3", 0, "3\n"},
      {"args", "print(arg[1] .. '|' .. arg[2] .. '|' .. #arg)", "--frames 1 -- one two", 0, "one|two|2"},
      {"error", "local function f() error('it broke') end f()", "", 1, "it broke"},
      {"compile", "this is not lua", "", 1, "syntax error"},
      {"task_error", "return function() coroutine.yield() error('late failure') end", "--frames 5", 1, "late failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Script(std::string(c.name) + ".lua", c.code);
    Result r = RunQuen("exec " + file + " " + Data() + " " + c.extra);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
  }
  Result traceback = RunQuen("exec " + Script("tb.lua", "local function inner() error('deep') end inner()") + " " + Data());
  EXPECT_NE(traceback.output.find("stack traceback"), std::string::npos) << traceback.output;
}

TEST_F(ExecTest, BadArgumentsExitWithTwo) {
  std::string ok = Script("ok.lua", "");
  std::vector<std::string> bad = {"exec", "exec /no/such/file.lua", "exec " + ok + " --frames -1",
                                  "exec " + ok + " --dt 0", "exec " + ok + " --set NoDotHere", "no-such-command"};
  for (const std::string& args : bad) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunQuen(args + " " + Data()).status, 2);
  }
}

TEST_F(ExecTest, SettingsOverrideAndDataFolder) {
  std::string s = Script("prefs.lua", "CS.Engine.PlayerPrefs.SetString('k', 'kept') print(CS.Engine.Application.persistentDataPath) CS.Engine.Application.Quit()");
  Result r = RunQuen("exec " + s + " " + Data() + " --set Vornic.AssetBundleExt=.bytes");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find((dir / "data").string()), std::string::npos);
  Result again = RunQuen("exec " + Script("read.lua", "print(CS.Engine.PlayerPrefs.GetString('k'))") + " --frames 1" + " " + Data());
  EXPECT_NE(again.output.find("kept"), std::string::npos) << again.output;
}

// `quen run` on the built demo app offline, and on broken copies of it.
TEST_F(ExecTest, RunTheDemoApp) {
  std::string app = std::string(QUEN_BINARY_DIR) + "/apps/demo";
  const fs::path report = dir / "run.json";
  Result r = RunQuen("run --app " + app + " --fast --frames 600 " + Data() + " --json " + report.string());
  EXPECT_EQ(r.status, 0) << r.output;
  // Offline, the demo opens the login window, takes the injected click into the lobby, watches a
  // rewarded video there, leaves and quits on its own, well before its frames run out.
  rapidjson::Document seen = Report(report);
  EXPECT_EQ(Number(seen, "status"), 0);
  EXPECT_EQ(seen.IsObject() && seen.HasMember("quit") && seen["quit"].IsBool() && seen["quit"].GetBool(), true);
  EXPECT_GT(Number(seen, "frames"), 0);
  EXPECT_LT(Number(seen, "frames"), 600);
  EXPECT_EQ(Strings(seen, "windowsOpened"), (std::vector<std::string>{"LoginScene_quen", "Lobby"}));
  // One click, handled once: the window listens while it is open, whatever the binding passes.
  ExpectDemoEffects(dir / "data", "1");
  EXPECT_EQ(RunQuen("run --app " + (dir / "missing").string() + " " + Data()).status, 2);
  EXPECT_EQ(RunQuen("run --app " + app + " --window --headless " + Data()).status, 2);

  fs::path broken = dir / "broken";
  fs::copy(app, broken, fs::copy_options::recursive);
  std::ofstream(broken / "app.ini") << "[Vornic]\nAssetBundleExt .bytes\n";
  Result bad_ini = RunQuen("run --app " + broken.string() + " " + Data());
  EXPECT_EQ(bad_ini.status, 2);
  EXPECT_NE(bad_ini.output.find("app.ini:2"), std::string::npos) << bad_ini.output;

  std::ofstream(broken / "app.ini") << "";
  std::ofstream(broken / "first.scene") << R"({"format": "quen.tree", "version": 1, "objects": [{"name": 5}]})";
  Result bad_scene = RunQuen("run --app " + broken.string() + " " + Data());
  EXPECT_EQ(bad_scene.status, 1);
  EXPECT_NE(bad_scene.output.find("first.scene"), std::string::npos) << bad_scene.output;
  EXPECT_NE(bad_scene.output.find("/objects/0/name"), std::string::npos) << bad_scene.output;
}

// A start sequence that cannot run exits 1, naming what was looked for and where, instead of
// logging a failed task and exiting 0.
TEST_F(ExecTest, AFailedStartSequenceExitsOneNamingWhatIsMissing) {
  std::string app = std::string(QUEN_BINARY_DIR) + "/apps/demo";
  fs::path broken = dir / "broken";
  const std::string init = "Product/Lua/d0/8c8f96a0c0ec90.lua";  // "Init", renamed
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {"no app.ini", [&] { fs::remove(broken / "app.ini"); }, {(broken / "app.ini").string(), "no such file"}},
      {"app.ini is a folder", [&] { fs::remove(broken / "app.ini"); fs::create_directory(broken / "app.ini"); },
       {(broken / "app.ini").string(), "not a file"}},
      {"empty app.ini", [&] { std::ofstream(broken / "app.ini") << ""; },
       {"Lua script Init", "d0/8c8f96a0c0ec90", (broken / "Packed").string(), (dir / "data/Lua").string()}},
      {"wrong LuaPath", [&] { std::ofstream(broken / "app.ini", std::ios::app) << "[Vornkit.Lua]\nLuaPath = Nowhere\n"; },
       {"Lua script Init", "Nowhere/d0/8c8f96a0c0ec90.lua", (broken / "Packed").string()}},
      {"no Packed folder", [&] { fs::remove_all(broken / "Packed"); }, {(broken / "Packed").string(), "no such folder"}},
      {"garbage template", [&] { std::ofstream(broken / "Packed/UI/LoginScene_quen.prefab") << "garbage"; },
       {(broken / "Packed/UI/LoginScene_quen.prefab").string(), "the first window LoginScene_quen did not load"}},
      {"broken script", [&] { std::ofstream(broken / "Packed" / init) << "garbage (("; },
       {"start sequence failed", "Product/Lua/Init.lua:1 (d0/8c8f96a0c0ec90):"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(broken);
    fs::copy(app, broken, fs::copy_options::recursive);
    c.spoil();
    Result r = RunQuen("run --app " + broken.string() + " --fast --frames 600 " + Data());
    EXPECT_EQ(r.status, 1) << r.output;
    for (const auto& text : c.named) EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
}

// `quen demo`: against the game server and content server it starts on loopback; a second run
// with the same data folder needs no download at all.
TEST_F(ExecTest, DemoOnlineThenFromItsCache) {
  std::string app = std::string(QUEN_BINARY_DIR) + "/apps/demo";
  const fs::path report = dir / "demo.json", data = dir / "data", content = fs::path(app) / "Content";
  Result first = RunQuen("demo --app " + app + " " + Data() + " --json " + report.string());
  EXPECT_EQ(first.status, 0) << first.output;
  // What the run and the servers saw, from its --json report.
  auto expect_played = [&](const rapidjson::Document& seen) {
    EXPECT_EQ(Number(seen, "status"), 0);
    EXPECT_EQ(Strings(seen, "windowsOpened"), (std::vector<std::string>{"LoginScene_quen", "Lobby", "Shop"}));
    EXPECT_GT(Number(seen, "graphRequests"), 0);  // the login waits for its answers; analytics deliver in their own time
    // The game server: the player logged in, joined a slot room, spun three times (two losses of
    // 25 chips and a win of 50), had the shop's chip pack (50000) and the video's bonus (500)
    // credited, starting from the 10000 chips of a new player.
    EXPECT_EQ(Strings(seen, "gameLogins"), std::vector<std::string>{"demo"});
    EXPECT_EQ(Strings(seen, "gameRoomJoins"), std::vector<std::string>{"SlotRoom1"});
    EXPECT_EQ(Counts(seen, "gameRequests"),
              (std::map<std::string, int64_t>{{"adBonus", 1}, {"joinSlotsRoom", 1}, {"purchase", 1}, {"spin", 3}}));
    EXPECT_EQ(Counts(seen, "gameChips"), (std::map<std::string, int64_t>{{"demo", 10000 - 25 - 25 + 50 + 50000 + 500}}));
  };
  rapidjson::Document seen = Report(report);
  expect_played(seen);
  EXPECT_EQ(Number(seen, "contentRequests"), 14) << first.output;
  // Downloaded: the configuration and the skin package, as the content server holds them; the
  // player's picture into the image cache.
  const std::vector<std::pair<fs::path, fs::path>> downloads = {
      {data / "config.json", content / "config.json"},
      {data / "Resources" / "layout.json", content / "resource/SlotsSkin/skin_v2.1/fruit/layout.json"},
      {data / "Resources" / "icons.tpsheet", content / "resource/SlotsSkin/skin_v2.1/fruit/icons.tpsheet"},
      {data / "Resources" / "icons.png", content / "resource/SlotsSkin/skin_v2.1/fruit/icons.png"}};
  std::vector<fs::file_time_type> written;
  for (const auto& [got, served] : downloads) {
    SCOPED_TRACE(got.string());
    ASSERT_TRUE(fs::is_regular_file(got));
    EXPECT_EQ(quen::test::ReadFile(got), quen::test::ReadFile(served));
    written.push_back(fs::last_write_time(got));
  }
  EXPECT_EQ(Pref(data / "prefs.sqlite", "SkinPackage_fruit"), "1.0");
  EXPECT_FALSE(fs::is_empty(data / "ImageCache"));
  // The store's purchase was finished once the game server credited it: none is left open.
  EXPECT_EQ(Query(data / "prefs.sqlite", "SELECT token FROM store_open_purchases").size(), 0u);
  ExpectDemoEffects(data, "1");

  Result second = RunQuen("demo --app " + app + " " + Data() + " --json " + report.string());
  EXPECT_EQ(second.status, 0) << second.output;
  seen = Report(report);
  expect_played(seen);
  // Only the player's picture is asked for again: its address carries the content server's port,
  // which is new in every run, so it is another picture to the web-picture cache. The
  // configuration and the skin are read where the first run left them.
  EXPECT_EQ(Number(seen, "contentRequests"), 1) << second.output;
  for (size_t i = 0; i < downloads.size(); ++i)
    EXPECT_EQ(fs::last_write_time(downloads[i].first), written[i]) << downloads[i].first;
  EXPECT_EQ(Query(data / "prefs.sqlite", "SELECT token FROM store_open_purchases").size(), 0u);
  ExpectDemoEffects(data, "2");
}

namespace {

// What a script prints is on standard output and in the day's log file, and each run of the day
// begins with its own line there.
TEST_F(ExecTest, PrintGoesToTheLogFileAndEachRunIsMarked) {
  std::string script = Script("hello.lua", "print('hello', 42) CS.MainController.QuitGame()");
  for (int run = 0; run < 2; ++run) {
    Result r = RunQuen("exec " + script + " --data " + (dir / "data").string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("hello\t42"), std::string::npos);
  }
  std::string log;
  for (auto& e : fs::directory_iterator(dir / "data" / "Log")) {
    std::ifstream in(e.path());
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t first_run = log.find(script), printed = log.find("hello\t42");
  ASSERT_NE(first_run, std::string::npos) << log;
  ASSERT_NE(printed, std::string::npos) << log;
  EXPECT_LT(first_run, printed) << "the run's own line comes before what it printed";
  EXPECT_NE(log.find(script, printed), std::string::npos) << "the second run is marked too";
  EXPECT_NE(log.find("hello\t42", log.find(script, printed)), std::string::npos);
}

}  // namespace
