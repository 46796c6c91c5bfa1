#include "tests/support/run_fixture.h"
#include "platform/core/application.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/base/config.h"
#include "platform/base/log.h"
#include "tests/support/temp_dir.h"

namespace quen::engine {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The application facts as a run starts with them: the default data folder, not a test's.
class ApplicationTest : public quen::test::RunFixture {
 protected:
  ApplicationTest() { Application::SetPersistentDataPath({}); }
};

TEST_F(ApplicationTest, PersistentDataFolderFollowsXdgAndIsMadeOnFirstUse) {
  test::TempDir dir;
  {
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").c_str());
    EXPECT_EQ(Application::persistentDataPath(), (dir / "xdg" / "com.quen.casino").string());
    EXPECT_TRUE(fs::is_directory(dir / "xdg" / "com.quen.casino"));
    Application::SetIdentifier("org.example.slots");
    EXPECT_EQ(Application::PersistentDataFolder(), dir / "xdg" / "org.example.slots");
  }
  {
    // A relative XDG_DATA_HOME is not valid and is ignored.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/path");
    ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(Application::PersistentDataFolder(), dir / ".local" / "share" / "org.example.slots");
  }
  Application::SetPersistentDataPath(dir / "given" / "." / "data");
  EXPECT_EQ(Application::PersistentDataFolder(), dir / "given" / "data");
  EXPECT_TRUE(fs::is_directory(dir / "given" / "data"));
  {
    auto old = fs::current_path();
    fs::current_path(dir.path());
    Application::SetPersistentDataPath("relative");
    fs::current_path(old);
    EXPECT_EQ(Application::PersistentDataFolder(), dir / "relative");
  }

  for (const char* bad : {"", ".", "..", "a/b", "../up", "with space", "semi;colon"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Application::SetIdentifier(bad), std::invalid_argument);
  }
  EXPECT_EQ(Application::identifier(), "org.example.slots");
}

TEST_F(ApplicationTest, FactsAndSettingsHaveDefaultsAndCanBeSet) {
  EXPECT_EQ(Application::platform(), "Linux");
  EXPECT_FALSE(Application::isEditor());
  EXPECT_FALSE(Application::isDevelopmentBuild());
  EXPECT_EQ(Application::targetFrameRate(), 60);
  EXPECT_TRUE(Application::runInBackground());
  EXPECT_EQ(Application::sleepTimeout(), SleepTimeout::SystemSetting);
  EXPECT_EQ(Screen::width(), 1280);
  EXPECT_EQ(Screen::height(), 720);

  Application::SetVersion("2.3.4");
  Application::SetDevelopmentBuild(true);
  Application::SetTargetFrameRate(30);
  Application::SetSleepTimeout(SleepTimeout::NeverSleep);
  Screen::SetSize(750, 1334);
  EXPECT_EQ(Application::version(), "2.3.4");
  EXPECT_TRUE(Application::isDevelopmentBuild());
  EXPECT_EQ(Application::targetFrameRate(), 30);
  EXPECT_EQ(Application::sleepTimeout(), -1);
  EXPECT_EQ(Screen::width(), 750);
  EXPECT_EQ(Screen::height(), 1334);
  {
    log::Capture capture;
    Screen::SetSize(0, -5);
    EXPECT_EQ(Screen::width(), 1);
    EXPECT_EQ(Screen::height(), 1);
    EXPECT_TRUE(capture.Contains(log::Level::Error, "0x-5"));
  }

  EXPECT_FALSE(Application::QuitRequested());
  Application::Quit();
  EXPECT_TRUE(Application::QuitRequested());
  Application::ClearQuitRequest();
  EXPECT_FALSE(Application::QuitRequested());
}

TEST_F(ApplicationTest, OpenUrlHandsOnOnlyKnownSchemes) {
  std::vector<std::string> opened;
  Application::SetUrlOpener([&](std::string_view url) {
    opened.emplace_back(url);
    return true;
  });
  const struct {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://example.com/store?id=1", true},
      {"HTTP://example.com", true},
      {"mailto:support@example.com", true},
      {"file:///tmp/x.html", true},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"market://details?id=x", false},
      {"no scheme at all", false},
      {"", false},
      {"https://example.com/\nInjected: header", false},
      {"-https://example.com", false},
  };
  log::Capture capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    opened.clear();
    EXPECT_EQ(Application::OpenURL(c.url), c.accepted);
    EXPECT_EQ(opened.size(), c.accepted ? 1u : 0u);
  }
  EXPECT_TRUE(capture.Contains(log::Level::Error, "javascript:alert(1)"));
}

TEST_F(ApplicationTest, OpenUrlStartsXdgOpenWithTheAddressAsOneArgument) {
  test::TempDir dir;
  fs::path record = dir / "args.txt";
  fs::path marker = dir / "pwned";
  test::WriteFile(dir / "bin" / "xdg-open",
                  "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record.string() + ".tmp'\nmv '" + record.string() +
                      ".tmp' '" + record.string() + "'\n");
  chmod((dir / "bin" / "xdg-open").c_str(), 0755);
  ScopedEnv path("PATH", (dir / "bin").string().append(":/usr/bin:/bin").c_str());

  std::string url = "https://example.com/a b?q=$(touch " + marker.string() + ")&x=`id`;echo";
  EXPECT_TRUE(Application::OpenURL(url));
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::ReadFile(record), "1|" + url);
  EXPECT_FALSE(fs::exists(marker)) << "the address went through a shell";

  // Without xdg-open the address is only logged.
  ScopedEnv empty("PATH", (dir / "nothing-here").c_str());
  log::Capture capture;
  EXPECT_TRUE(Application::OpenURL("https://example.com/x"));
  EXPECT_TRUE(capture.Contains(log::Level::Info, "https://example.com/x"));
}

TEST_F(ApplicationTest, ReachabilityOverrideBeatsSettingBeatsHost) {
  auto& config = framework::Config::Global();
  const struct {
    const char* setting;
    NetworkReachability expected;
  } settings[] = {
      {"none", NetworkReachability::NotReachable},
      {"carrier", NetworkReachability::ReachableViaCarrierDataNetwork},
      {"LAN", NetworkReachability::ReachableViaLocalAreaNetwork},
  };
  for (const auto& s : settings) {
    SCOPED_TRACE(s.setting);
    config.Set("Engine", "Reachability", s.setting);
    EXPECT_EQ(Application::internetReachability(), s.expected);
  }
  Application::SetReachabilityOverride(NetworkReachability::NotReachable);
  EXPECT_EQ(Application::internetReachability(), NetworkReachability::NotReachable);
  Application::SetReachabilityOverride(std::nullopt);

  config.Set("Engine", "Reachability", "auto");
  EXPECT_EQ(Application::internetReachability(), Application::HostReachability());
  {
    log::Capture capture;
    config.Set("Engine", "Reachability", "wifi");
    EXPECT_EQ(Application::internetReachability(), Application::HostReachability());
    EXPECT_EQ(Application::internetReachability(), Application::HostReachability());
    EXPECT_EQ(capture.Count("wifi"), 1u) << "a bad setting is logged once";
    EXPECT_TRUE(capture.Contains(log::Level::Error, "Reachability")) << "the error names the key";
  }
  EXPECT_EQ(static_cast<int>(NetworkReachability::ReachableViaCarrierDataNetwork), 1);
  EXPECT_EQ(static_cast<int>(NetworkReachability::ReachableViaLocalAreaNetwork), 2);
}

TEST(RouteTables, DefaultRoutesAreFoundOnlyWhenUsable) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  const struct {
    const char* name;
    std::string table;
    bool expected;
  } v4[] = {
      {"default via eth0", header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", true},
      {"only a subnet", header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", false},
      {"default route down", header + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", false},
      {"header only", header, false},
      {"empty", "", false},
      {"garbage", "\x01\x02 not a table\n\n\t\t\n", false},
  };
  for (const auto& c : v4) EXPECT_EQ(HasDefaultRouteIpv4(c.table), c.expected) << c.name;

  const std::string zeros(32, '0');
  const struct {
    const char* name;
    std::string table;
    bool expected;
  } v6[] = {
      {"default via eth0", zeros + " 00 " + zeros + " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth0\n", true},
      {"loopback reject", zeros + " 00 " + zeros + " 00 " + zeros + " ffffffff 00000001 00000000 00200200 lo\n", false},
      {"link-local only", "fe800000000000000000000000000000 40 " + zeros + " 00 " + zeros + " 00000100 00000001 00000000 00000001 eth0\n", false},
      {"truncated", zeros + " 00\n", false},
  };
  for (const auto& c : v6) EXPECT_EQ(HasDefaultRouteIpv6(c.table), c.expected) << c.name;
}

TEST_F(ApplicationTest, KeysTakeEffectAtTheNextFrameAndAreDownForOneFrame) {
  using K = KeyCode;
  Input::InjectKeyDown(K::Escape);
  EXPECT_FALSE(Input::GetKeyDown(K::Escape)) << "queued until the next frame";

  struct Frame {
    std::vector<std::pair<K, bool>> inject;  // applied before the frame begins
    bool down, held, up;
  };
  const Frame frames[] = {
      {{}, true, true, false},                               // the press queued above
      {{}, false, true, false},                              // still held, no longer "down"
      {{{K::Escape, true}}, false, true, false},             // a repeated press while held is not a new press
      {{{K::Escape, false}}, false, false, true},            // released
      {{}, false, false, false},
      {{{K::Escape, true}, {K::Escape, false}}, true, false, true},  // tapped within one frame
      {{{K::Escape, false}}, false, false, false},           // a release of a key not held
  };
  int n = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE("frame " + std::to_string(n++));
    for (auto [key, pressed] : f.inject) pressed ? Input::InjectKeyDown(key) : Input::InjectKeyUp(key);
    Input::BeginFrame();
    EXPECT_EQ(Input::GetKeyDown(K::Escape), f.down);
    EXPECT_EQ(Input::GetKey(K::Escape), f.held);
    EXPECT_EQ(Input::GetKeyUp(K::Escape), f.up);
    EXPECT_FALSE(Input::GetKey(K::Space));
  }

  Input::InjectKeyDown(K::A);
  Input::InjectKeyDown(K::Mouse0);
  Input::BeginFrame();
  EXPECT_TRUE(Input::anyKeyDown());
  EXPECT_TRUE(Input::GetKeyDown(K::A) && Input::GetKeyDown(K::Mouse0));
  Input::BeginFrame();
  EXPECT_FALSE(Input::anyKeyDown());
  EXPECT_TRUE(Input::anyKey());
  Input::Reset();
  EXPECT_FALSE(Input::anyKey());

  Input::SetAcceleration({0.1f, -0.9f, 0.2f});
  EXPECT_EQ(Input::acceleration(), (Vector3{0.1f, -0.9f, 0.2f}));
  Input::SetAcceleration({});
}

TEST(Input, KeyCodeNamesRoundTrip) {
  for (int code = 0; code < 400; ++code) {
    auto name = KeyCodeName(KeyCode(code));
    if (name.empty()) continue;
    EXPECT_EQ(KeyCodeFromName(name), KeyCode(code)) << name;
  }
  EXPECT_EQ(KeyCodeFromName("Alpha7"), KeyCode::Alpha7);
  EXPECT_EQ(KeyCodeFromName("Z"), KeyCode::Z);
  EXPECT_EQ(KeyCodeFromName("F12"), KeyCode::F12);
  EXPECT_EQ(int(KeyCode::F12), 293);
  EXPECT_EQ(KeyCodeFromName("escape"), std::nullopt);
}

}  // namespace
}  // namespace quen::engine
