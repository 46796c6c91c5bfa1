// The loop a script developer lives in, as they run it: `quen new`, `quen run --scripts --watch`,
// errors that lead to the line, the console, the clocks' wall-clock limit, and commands that all
// take their arguments the same way.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/quen_process.h"

namespace fs = std::filesystem;

namespace {

using quen::test::QuenProcess;
using quen::test::Result;
using quen::test::RunQuen;
using namespace std::chrono_literals;

// Generous: these bound a hang, not a speed (bench/dev measures the reload latency).
constexpr auto kPatience = 20s;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Inserts `line` after the first line that holds `after`.
std::string InsertAfter(std::string text, std::string_view after, std::string_view line) {
  size_t at = text.find(after);
  at = text.find('\n', at) + 1;
  return text.insert(at, std::string(line) + "\n");
}

class DevLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("quen-dev-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Data() const { return (dir / "data").string(); }
  static std::string DemoApp() { return std::string(QUEN_BINARY_DIR) + "/apps/demo"; }
  static std::string DemoScripts() { return std::string(QUEN_SOURCE_DIR) + "/apps/demo/scripts"; }
  // A fresh app from `quen new`.
  fs::path NewApp() {
    fs::path app = dir / "app";
    Result made = RunQuen("new " + app.string());
    EXPECT_EQ(made.status, 0) << made.output;
    return app;
  }
  fs::path dir;
};

// What native frames look like in a backtrace ("quen(+0x1234) [0x55...]").
bool HasNativeFrames(const std::string& output) { return output.find("[0x") != std::string::npos; }

TEST_F(DevLoopTest, AScriptErrorEndsTheRunAndLeadsToTheLine) {
  // A renamed, scrambled start script whose coroutine fails: named by its source file.
  fs::path renamed = dir / "renamed";
  fs::copy(DemoApp(), renamed, fs::copy_options::recursive);
  fs::path init = renamed / "Packed/Product/Lua/d0/8c8f96a0c0ec90.lua";  // "Init", renamed
  fs::path plain = dir / "init.lua";
  ASSERT_EQ(RunQuen("scramble --unscramble " + init.string() + " " + plain.string()).status, 0);
  WriteText(plain, "CS.Engine.Coroutine.Start(function() coroutine.yield() local t = nil; return t.x end)\n" + ReadText(plain));
  ASSERT_EQ(RunQuen("scramble " + plain.string() + " " + init.string()).status, 0);

  // A click handler of a readable window script that fails, called by native code from the
  // script's own InjectClick: the handler's line, then the frames that led to it.
  fs::path scripts = dir / "scripts";
  fs::copy(DemoScripts(), scripts, fs::copy_options::recursive);
  fs::path login = scripts / "Product/Lua/UI/LoginScene_quen/LoginScene_quen.lua";
  WriteText(login, InsertAfter(ReadText(login), "local function onStartClicked()", "  local broken = nil; broken.field = 1"));

  fs::path exec_script = dir / "co.lua";
  WriteText(exec_script, "CS.Engine.Coroutine.Start(function()\n  coroutine.yield()\n  error('late failure')\nend)\n");

  struct Case {
    const char* name;
    std::string args;
    std::vector<std::string> in_order;  // each found after the one before
  } cases[] = {
      {"renamed script, coroutine", "run --app " + renamed.string() + " --fast --frames 600",
       {"Product/Lua/Init.lua:1 (d0/8c8f96a0c0ec90): attempt to index a nil value"}},
      {"click handler", "run --app " + DemoApp() + " --scripts " + scripts.string() + " --fast --frames 600",
       {login.string() + ":14: attempt to index a nil value (local 'broken')", "stack traceback:", login.string() + ":14:",
        "InjectClick", login.string() + ":"}},
      {"exec, coroutine", "exec " + exec_script.string() + " --frames 30", {exec_script.string() + ":3: late failure"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = RunQuen(c.args + " --data " + Data());
    EXPECT_EQ(r.status, 1) << r.output;
    size_t at = 0;
    for (const std::string& text : c.in_order) {
      at = r.output.find(text, at);
      ASSERT_NE(at, std::string::npos) << text << "\n" << r.output;
    }
    EXPECT_FALSE(HasNativeFrames(r.output)) << r.output;
    // Told to keep going, the run logs the same error and ends as it would have.
    Result kept = RunQuen(c.args + " --keep-going --data " + Data());
    EXPECT_EQ(kept.status, 0) << kept.output;
    EXPECT_NE(kept.output.find(c.in_order.front()), std::string::npos) << kept.output;
  }
}

TEST_F(DevLoopTest, ScriptsRunTheDemoFromItsReadableSources) {
  Result r = RunQuen("run --app " + DemoApp() + " --scripts " + DemoScripts() + " --fast --frames 600 --data " + Data());
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char* line : {"[LoginScene_quen] OnOpen with 1 argument(s): Launch", "[LoginScene_quen] start was clicked",
                           "[Lobby] offline", "[Init] demo done"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;

  // Bad input: a folder without the scripts' folder, and a start script that is not UTF-8.
  EXPECT_EQ(RunQuen("run --app " + DemoApp() + " --scripts " + dir.string() + " --data " + Data()).status, 2);
  fs::path scripts = dir / "scripts";
  fs::copy(DemoScripts(), scripts, fs::copy_options::recursive);
  fs::path init = scripts / "Product/Lua/Init.lua";
  WriteText(init, "print('caf\xE9')\n");  // Latin-1
  Result bad = RunQuen("run --app " + DemoApp() + " --scripts " + scripts.string() + " --fast --frames 60 --data " + Data());
  EXPECT_EQ(bad.status, 1) << bad.output;
  EXPECT_NE(bad.output.find(init.string() + " is not UTF-8 text"), std::string::npos) << bad.output;
  EXPECT_NE(bad.output.find("at byte 10"), std::string::npos) << bad.output;
}

// An app folder from `quen new` runs at once from its readable scripts and opens its window.
TEST_F(DevLoopTest, TheNewAppRunsHeadlessAndOpensItsWindow) {
  fs::path app = NewApp();
  QuenProcess run({"run", "--app", app.string(), "--scripts", (app / "scripts").string(), "--fast", "--console",
                   "--timeout", "60", "--data", Data()});
  run.Write(
      "CS.Engine.Coroutine.Start(function() "
      "while not CS.Vornic.UI.UIModule.Instance:IsOpen('LoginScene_quen') do coroutine.yield() end "
      "local function text(path) return CS.Engine.GameObject.Find('UIRoot/LoginScene_quen/' .. path):GetComponent('Text').text end "
      "local picture = CS.Engine.GameObject.Find('UIRoot/LoginScene_quen/Picture'):GetComponent('Image').sprite "
      "print('window open: ' .. text('Title') .. ' / ' .. text('Button/Label') .. ' / ' .. picture.rect.width) "
      "CS.MainController.QuitGame() end)\n");
  EXPECT_EQ(run.Wait(), 0) << run.output();
  EXPECT_NE(run.output().find("window open: Hello from a new app / Press me / 128"), std::string::npos) << run.output();

  // Never over something that is there.
  Result again = RunQuen("new " + app.string());
  EXPECT_EQ(again.status, 2) << again.output;
  EXPECT_TRUE(fs::exists(app / "README.md"));
}

// Under --watch, an open window takes each edit of its script; an edit that does not load (a
// syntax error, half a file, text that is not UTF-8, the file gone) leaves the last good script
// running, and the next good edit is taken again.
TEST_F(DevLoopTest, WatchReloadsAnOpenWindowAndSurvivesBadEdits) {
  fs::path app = NewApp();
  fs::path window = app / "scripts/Product/Lua/UI/LoginScene_quen/LoginScene_quen.lua";
  const std::string original = ReadText(window);
  auto version = [&](int v) {
    std::string text = original;
    text.replace(text.find("open with"), 9, "open v" + std::to_string(v) + " with");
    return InsertAfter(text, "function Window.OnOpen(self, ...)", "  Version = " + std::to_string(v));
  };
  QuenProcess run({"run", "--app", app.string(), "--scripts", (app / "scripts").string(), "--watch", "--console",
                   "--timeout", "120", "--data", Data()});
  size_t at = run.WaitFor("[LoginScene_quen] open with 1 argument(s): Launch", kPatience);
  ASSERT_NE(at, std::string::npos) << run.output();

  WriteText(window, version(2));
  at = run.WaitFor("[LoginScene_quen] open v2 with 1 argument(s): Launch", kPatience, at);
  ASSERT_NE(at, std::string::npos) << run.output();

  // Asks the running shell which script its window runs.
  int asked = 0;
  auto running = [&](int expected) {
    std::string tag = "check " + std::to_string(++asked);
    run.Write("print('" + tag + ": version ' .. tostring(Version) .. ', open ' .. "
              "tostring(CS.Vornic.UI.UIModule.Instance:IsOpen('LoginScene_quen')))\n");
    std::string want = tag + ": version " + std::to_string(expected) + ", open true";
    at = run.WaitFor(want, kPatience, at);
    EXPECT_NE(at, std::string::npos) << want << "\n" << run.output();
  };
  const std::vector<std::pair<const char*, std::function<void()>>> bad_edits = {
      {"syntax error", [&] { WriteText(window, "local Window = {\n"); }},
      {"not UTF-8", [&] { WriteText(window, "return {}\n-- caf\xE9\n"); }},
      {"deleted", [&] { fs::remove(window); }},
  };
  for (const auto& [what, edit] : bad_edits) {
    SCOPED_TRACE(what);
    edit();
    std::this_thread::sleep_for(300ms);  // several looks at the file
    running(2);
  }
  // Replaced mid-write: half the file, a pause, then the rest.
  std::string v3 = version(3);
  {
    std::ofstream out(window, std::ios::binary | std::ios::trunc);
    out << v3.substr(0, v3.size() / 2) << std::flush;
    std::this_thread::sleep_for(150ms);
    out << v3.substr(v3.size() / 2);
  }
  at = run.WaitFor("[LoginScene_quen] open v3 with 1 argument(s): Launch", kPatience, at);
  ASSERT_NE(at, std::string::npos) << run.output();
  running(3);
  run.Write("CS.MainController.QuitGame()\n");
  EXPECT_EQ(run.Wait(), 0) << run.output();
}

TEST_F(DevLoopTest, TheConsoleRunsLinesBetweenFramesAndSurvivesBadOnes) {
  fs::path script = dir / "idle.lua";
  WriteText(script, "CS.Engine.Coroutine.Start(function() for i = 1, 30 do coroutine.yield() end print('frames went on') end)\n");
  QuenProcess run({"exec", script.string(), "--console", "--frames", "60", "--data", Data()});
  run.Write("x = 40\n");
  run.Write("x + 2, 'and more'\n");
  run.Write("nil + nil\n");
  run.Write("error('on purpose')\n");
  run.Write("function twice(n)\n  return n * 2\nend\nprint('twice', twice(x))\n");
  run.Write("for i = 1, 3 do\n");  // never closed
  run.CloseInput();
  EXPECT_EQ(run.Wait(), 0) << run.output();
  size_t at = 0;
  for (const char* text : {"42\tand more", "console:1:", "console:1: on purpose", "twice\t80", "frames went on"}) {
    at = run.output().find(text, at);
    ASSERT_NE(at, std::string::npos) << text << "\n" << run.output();
  }
}

TEST_F(DevLoopTest, TimeoutEndsARunThatNeverQuits) {
  fs::path loops = dir / "loops.lua";
  WriteText(loops, "CS.Engine.Coroutine.Start(function() while true do coroutine.yield() end end)\n");
  fs::path hangs = dir / "hangs.lua";
  WriteText(hangs, "CS.Engine.Coroutine.Start(function() coroutine.yield() while true do end end)\n");
  fs::path app = NewApp();  // a game never quits by itself
  for (const std::string& args :
       {"exec " + loops.string() + " --timeout 0.5", "exec " + loops.string() + " --realtime --timeout 0.5",
        "exec " + hangs.string() + " --timeout 0.5",
        "run --app " + app.string() + " --scripts " + (app / "scripts").string() + " --timeout 0.5"}) {
    SCOPED_TRACE(args);
    // Only the commands that run scripts take a data folder; any other would refuse the option
    // itself, and the case would prove nothing.
    bool takes_data = args.starts_with("run") || args.starts_with("exec") || args.starts_with("demo");
    Result r = RunQuen(takes_data ? args + " --data " + Data() : args);
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("--timeout"), std::string::npos) << r.output;
  }
}

// Every command explains every option under --help (exit 0) and refuses a bad argument with one
// line and status 2, any range in plain numbers.
TEST_F(DevLoopTest, CommandsAgree) {
  Result list = RunQuen("--help");
  ASSERT_EQ(list.status, 0);
  std::vector<std::string> commands;
  std::istringstream lines(list.output.substr(list.output.find("commands:")));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("  ")) commands.push_back(line.substr(2, line.find(' ', 2) - 2));
  EXPECT_GE(commands.size(), 12u) << list.output;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    Result help = RunQuen(command + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    std::istringstream text(help.output);
    bool in_options = false;
    std::string previous;
    for (std::string line; std::getline(text, line); previous = line) {
      if (line == "Options:" || line == "Positionals:") in_options = true;
      if (!in_options || !line.starts_with("  ") || line.starts_with("   ")) continue;
      // Words of a description ("the app folder") after the name and type, or on the next line.
      const std::regex words(R"([a-z]{2,}[,:]? [a-z(])");
      if (std::regex_search(line, words)) continue;
      std::string next;
      std::getline(text, next);
      EXPECT_TRUE(next.starts_with("      ") && std::regex_search(next, words)) << line << "\n" << help.output;
      line = next;
    }
  }

  WriteText(dir / "ok.lua", "");
  WriteText(dir / "served/hello.txt", "hello");
  const std::string ok = (dir / "ok.lua").string(), none = (dir / "none").string();
  const std::vector<std::string> bad = {
      "no-such-command", "exec", "exec " + none, "exec " + ok + " --frames -1", "exec " + ok + " --frames 1e3",
      "exec " + ok + " --dt 0", "exec " + ok + " --timeout 0", "exec " + ok + " --nope", "run",
      "run --app " + DemoApp() + " --frames 99999999999", "run --app " + DemoApp() + " --scripts " + none,
      "run --app " + DemoApp() + " --dt -1", "demo --frames -1", "bots --port 99999", "bots --count 0",
      "bots --seconds 1e400", "devserver --tcp-port 70000", "devserver --max-clients 0",
      "devserver --config " + none, "contentserver " + (dir / "served").string() + " --port 99999",
      "contentserver " + none, "pack", "pack " + none + " x.zip", "scramble --key 12 " + ok + " x",
      "scramble " + none + " x", "namemap --src " + none + " --out x", "manifest", "manifest " + none + " --name a --version 1",
      "api", "new", "exec " + ok + " --set NoDotHere"};
  for (const std::string& args : bad) {
    SCOPED_TRACE(args);
    // Only the commands that run scripts take a data folder; any other would refuse the option
    // itself, and the case would prove nothing.
    bool takes_data = args.starts_with("run") || args.starts_with("exec") || args.starts_with("demo");
    Result r = RunQuen(takes_data ? args + " --data " + Data() : args);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_FALSE(std::regex_search(r.output, std::regex(R"(\d{20,})"))) << r.output;
  }
  EXPECT_NE(RunQuen("exec " + ok + " --frames -1").output.find("from 0 to 1000000000"), std::string::npos);
  EXPECT_NE(RunQuen("bots --port 99999").output.find("from 1 to 65535"), std::string::npos);
}

// An HTTP GET on loopback: the status line and the body.
std::string Get(int port, const std::string& path) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!send(s, request.data(), request.size(), 0);
    char buffer[4096];
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  close(s);
  return answer;
}

TEST_F(DevLoopTest, TheContentServerListensWhereItSays) {
  WriteText(dir / "served/hello.txt", "hello from the folder");
  QuenProcess server({"contentserver", (dir / "served").string(), "--port", "0"});
  size_t at = server.WaitFor("/\n", kPatience);
  ASSERT_NE(at, std::string::npos) << server.output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(server.output(), m, std::regex(R"(at http://127\.0\.0\.1:(\d+)/)"))) << server.output();
  std::string answer = Get(std::stoi(m[1]), "/hello.txt");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with("hello from the folder")) << answer;
}

}  // namespace
