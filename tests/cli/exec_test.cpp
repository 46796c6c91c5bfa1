// `quen exec` as a user runs it: exit statuses, arguments, frames, the error report.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/support/quen_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using quen::test::Result;
using quen::test::RunQuen;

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
  Result r = RunQuen("run --app " + app + " --fast --frames 600 " + Data());
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* line : {"======================================= Open Window 'Login' =================================",
                           "[LoginScene_quen] OnOpen with 1 argument(s): Launch", "[Init] native message Hello",
                           "[LoginScene_quen] start was clicked", "[Lobby] offline",
                           "[Lobby] the video was watched to the end", "[Lobby] a reminder is scheduled",
                           "[Init] demo done"}) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  }
  // One click, handled once: the window listens while it is open, whatever the binding passes.
  size_t clicks = 0;
  for (size_t at = 0; (at = r.output.find("[LoginScene_quen] start was clicked", at)) != std::string::npos; ++at) ++clicks;
  EXPECT_EQ(clicks, 1u) << r.output;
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
  const std::string report = (dir / "demo.json").string();
  // What the servers saw, from the run's --json report.
  auto seen = [&](const char* key) -> int64_t {
    rapidjson::Document d;
    d.Parse(quen::test::ReadFile(report).c_str());
    return d.IsObject() && d.HasMember(key) && d[key].IsInt64() ? d[key].GetInt64() : -2;
  };
  Result first = RunQuen("demo --app " + app + " " + Data() + " --json " + report);
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_EQ(seen("status"), 0);
  EXPECT_EQ(seen("contentRequests"), 14) << first.output;
  EXPECT_GT(seen("graphRequests"), 0);  // the login waits for its answers; analytics deliver in their own time
  for (const char* line : {"[Init] downloaded config.json", "[LoginScene_quen] start was clicked",
                           "[Lobby] logged in as demo", "[Lobby] joined slot room", "[Lobby] spin 3:",
                           "[Lobby] downloading skin fruit: 100%", "[Lobby] skin fruit is ready",
                           "[Shop] the purchase of chips_small is pending", "[Shop] the game server credited 50000 chips",
                           "[Lobby] the video was watched to the end", "[Lobby] bonus: +500 chips",
                           "[Lobby] a reminder is scheduled",
                           "[Lobby] slot icons: 6 from the downloaded sheet",
                           "[Lobby] player picture fetched from the content server",
                           "[Lobby] slot room music playing: true", "[Lobby] a win of 50 chips: the skeleton plays win",
                           "[Lobby] win animation: pop", "[Lobby] win sparks in the air: "}) {
    EXPECT_NE(first.output.find(line), std::string::npos) << line << "\n" << first.output;
  }
  Result second = RunQuen("demo --app " + app + " " + Data() + " --json " + report);
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("configuration config.json is already here"), std::string::npos) << second.output;
  EXPECT_NE(second.output.find("[Lobby] skin fruit is ready"), std::string::npos) << second.output;
  // Only the player's picture is asked for again: its address carries the content server's port,
  // which is new in every run, so it is another picture to the web-picture cache.
  EXPECT_EQ(seen("contentRequests"), 1) << second.output;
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
