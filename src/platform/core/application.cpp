#include "platform/core/application.h"
#include "platform/core/runtime.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/config.h"
#include "platform/base/log.h"

extern char** environ;

namespace quen::engine {
namespace {

namespace fs = std::filesystem;

struct AppState {
  std::mutex mutex;  // guards the strings and paths; worker threads may ask for the data folder
  fs::path dataFolder;  // empty: the default
  bool dataFolderMade = false;
  std::string version = "0.1.0";
  std::string identifier{Application::kDefaultIdentifier};
  bool developmentBuild = false;
  int targetFrameRate = Application::kDefaultTargetFrameRate;
  bool runInBackground = true;
  int sleepTimeout = SleepTimeout::SystemSetting;
  Application::UrlOpener opener;
  std::optional<NetworkReachability> reachabilityOverride;
  std::string badReachabilitySetting;  // last malformed setting logged, so it is logged once
  std::atomic<bool> quitRequested{false};
};

AppState& App() { return Runtime::Current().Service<AppState>(); }

fs::path DefaultDataHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (!home || !*home) return fs::current_path();
  return fs::path(home) / ".local" / "share";
}

bool IsPlainIdentifier(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.size() > 200) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '_' || c == '-';
  });
}

// --- OpenURL ------------------------------------------------------------------------------------

std::string LowerScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

bool FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest = path;
  while (true) {
    size_t sep = rest.find(':');
    std::string_view dir = rest.substr(0, sep);
    fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(program);
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return true;
    if (sep == std::string_view::npos) return false;
    rest.remove_prefix(sep + 1);
  }
}

// Starts xdg-open with the address as its one argument. The child is reaped by a small detached
// thread so that no zombie is left behind.
bool SpawnXdgOpen(std::string_view url) {
  if (!FindOnPath("xdg-open")) {
    log::Infof("OpenURL: {}", url);
    return true;
  }
  std::string program = "xdg-open";
  std::string argument(url);
  std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log::Errorf("OpenURL: cannot start xdg-open for {}: {}", url, std::strerror(rc));
    return false;
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// --- Reachability -------------------------------------------------------------------------------

std::string ReadSmallFile(const char* file) {
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool HasUsableInterface() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP)) continue;
    int family = a->ifa_addr->sa_family;
    found = family == AF_INET || family == AF_INET6;
  }
  freeifaddrs(list);
  return found;
}

std::optional<NetworkReachability> ReachabilitySetting() {
  std::string value = framework::Config::Global().GetString("Engine", "Reachability", "auto");
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (value == "auto" || value.empty()) return std::nullopt;
  if (value == "none") return NetworkReachability::NotReachable;
  if (value == "carrier") return NetworkReachability::ReachableViaCarrierDataNetwork;
  if (value == "lan") return NetworkReachability::ReachableViaLocalAreaNetwork;
  AppState& s = App();
  std::lock_guard lock(s.mutex);
  if (s.badReachabilitySetting != value) {
    s.badReachabilitySetting = value;
    log::Errorf("Setting Engine.Reachability: '{}' is not one of auto, none, carrier, lan; using auto", value);
  }
  return std::nullopt;
}

// --- Screen and input state ---------------------------------------------------------------------

struct ScreenState {
  int width = Screen::kDefaultWidth;
  int height = Screen::kDefaultHeight;
  float dpi = Screen::kDefaultDpi;
};

ScreenState& TheScreen() { return Runtime::Current().Service<ScreenState>(); }

struct InputState {
  std::set<KeyCode> held, down, up;
  std::vector<std::pair<KeyCode, bool>> queued;  // (key, pressed) in arrival order
  Vector3 acceleration;
};

InputState& TheInput() { return Runtime::Current().Service<InputState>(); }

struct KeyName {
  KeyCode key;
  std::string name;
};

// Built once and never changed, so views of its names stay valid for the run.
const std::vector<KeyName>& KeyNames() {
  static const std::vector<KeyName> names = [] {
    std::vector<KeyName> out{
        {KeyCode::None, "None"},           {KeyCode::Backspace, "Backspace"},   {KeyCode::Tab, "Tab"},
        {KeyCode::Return, "Return"},       {KeyCode::Escape, "Escape"},         {KeyCode::Space, "Space"},
        {KeyCode::Delete, "Delete"},       {KeyCode::UpArrow, "UpArrow"},       {KeyCode::DownArrow, "DownArrow"},
        {KeyCode::RightArrow, "RightArrow"}, {KeyCode::LeftArrow, "LeftArrow"}, {KeyCode::Mouse0, "Mouse0"},
        {KeyCode::Mouse1, "Mouse1"},       {KeyCode::Mouse2, "Mouse2"},
    };
    for (int i = 0; i < 10; ++i) out.push_back({KeyCode(int(KeyCode::Alpha0) + i), "Alpha" + std::to_string(i)});
    for (int i = 0; i < 26; ++i) out.push_back({KeyCode(int(KeyCode::A) + i), std::string(1, char('A' + i))});
    for (int i = 0; i < 12; ++i) out.push_back({KeyCode(int(KeyCode::F1) + i), "F" + std::to_string(i + 1)});
    return out;
  }();
  return names;
}

}  // namespace

// --- Application --------------------------------------------------------------------------------

fs::path Application::PersistentDataFolder() {
  AppState& s = App();
  std::lock_guard lock(s.mutex);
  fs::path folder = s.dataFolder.empty() ? DefaultDataHome() / s.identifier : s.dataFolder;
  if (!s.dataFolderMade) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) log::Errorf("Cannot create the persistent data folder {}: {}", folder.string(), ec.message());
    else s.dataFolderMade = true;
  }
  return folder;
}

std::string Application::persistentDataPath() { return PersistentDataFolder().string(); }

void Application::SetPersistentDataPath(const fs::path& folder) {
  // Kept absolute: callers decide whether a file lies under the folder by comparing path text.
  std::error_code ec;
  fs::path absolute = folder.empty() ? folder : fs::absolute(folder, ec).lexically_normal();
  if (ec) absolute = folder;
  AppState& s = App();
  std::lock_guard lock(s.mutex);
  s.dataFolder = absolute;
  s.dataFolderMade = false;
}

std::string Application::version() {
  std::lock_guard lock(App().mutex);
  return App().version;
}

void Application::SetVersion(std::string_view version) {
  std::lock_guard lock(App().mutex);
  App().version = version;
}

std::string Application::identifier() {
  std::lock_guard lock(App().mutex);
  return App().identifier;
}

void Application::SetIdentifier(std::string_view id) {
  if (!IsPlainIdentifier(id))
    throw std::invalid_argument("application identifier '" + std::string(id) +
                                "' must be letters, digits, '.', '_' or '-' (and not '.' or '..')");
  AppState& s = App();
  std::lock_guard lock(s.mutex);
  s.identifier = id;
  if (s.dataFolder.empty()) s.dataFolderMade = false;
}

bool Application::isDevelopmentBuild() { return App().developmentBuild; }
void Application::SetDevelopmentBuild(bool on) { App().developmentBuild = on; }
int Application::targetFrameRate() { return App().targetFrameRate; }
void Application::SetTargetFrameRate(int fps) { App().targetFrameRate = fps; }
bool Application::runInBackground() { return App().runInBackground; }
void Application::SetRunInBackground(bool on) { App().runInBackground = on; }
int Application::sleepTimeout() { return App().sleepTimeout; }
void Application::SetSleepTimeout(int value) { App().sleepTimeout = value; }

bool Application::OpenURL(std::string_view url) {
  static const std::set<std::string, std::less<>> kSchemes{"http", "https", "mailto", "file"};
  bool control = std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  std::string scheme = LowerScheme(url);
  if (control || !kSchemes.contains(scheme)) {
    log::Errorf("OpenURL refused '{}': {}", control ? std::string("(address with control characters)") : std::string(url),
                control ? "control characters in the address" : "only http, https, mailto and file addresses are opened");
    return false;
  }
  UrlOpener opener;
  {
    std::lock_guard lock(App().mutex);
    opener = App().opener;
  }
  return opener ? opener(url) : SpawnXdgOpen(url);
}

void Application::SetUrlOpener(UrlOpener opener) {
  std::lock_guard lock(App().mutex);
  App().opener = std::move(opener);
}

NetworkReachability Application::internetReachability() {
  {
    std::lock_guard lock(App().mutex);
    if (App().reachabilityOverride) return *App().reachabilityOverride;
  }
  if (auto setting = ReachabilitySetting()) return *setting;
  return HostReachability();
}

void Application::SetReachabilityOverride(std::optional<NetworkReachability> value) {
  std::lock_guard lock(App().mutex);
  App().reachabilityOverride = value;
}

NetworkReachability Application::HostReachability() {
  if (!HasUsableInterface()) return NetworkReachability::NotReachable;
  bool route = HasDefaultRouteIpv4(ReadSmallFile("/proc/net/route")) ||
               HasDefaultRouteIpv6(ReadSmallFile("/proc/net/ipv6_route"));
  return route ? NetworkReachability::ReachableViaLocalAreaNetwork : NetworkReachability::NotReachable;
}

void Application::RequestQuit() { App().quitRequested = true; }
bool Application::QuitRequested() { return App().quitRequested; }
void Application::ClearQuitRequest() { App().quitRequested = false; }

void Application::ResetToDefaults() {
  {
    AppState& s = App();
    std::lock_guard lock(s.mutex);
    s.dataFolder.clear();
    s.dataFolderMade = false;
    s.version = "0.1.0";
    s.identifier = kDefaultIdentifier;
    s.developmentBuild = false;
    s.targetFrameRate = kDefaultTargetFrameRate;
    s.runInBackground = true;
    s.sleepTimeout = SleepTimeout::SystemSetting;
    s.opener = nullptr;
    s.reachabilityOverride.reset();
    s.badReachabilitySetting.clear();
    s.quitRequested = false;
  }
  TheScreen() = ScreenState{};
  Input::Reset();
  Input::SetAcceleration({});
}

// /proc/net/route: a header line, then "Iface Destination Gateway Flags RefCnt Use Metric Mask …"
// with addresses in hex. A default route has destination and mask 0 and the RTF_UP flag.
bool HasDefaultRouteIpv4(std::string_view table) {
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    if (iface == "lo") continue;
    unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == "00000000" && mask == "00000000" && (flagBits & 0x1)) return true;
  }
  return false;
}

// /proc/net/ipv6_route: "dest destlen src srclen nexthop metric refcnt use flags iface", no header.
bool HasDefaultRouteIpv6(std::string_view table) {
  std::istringstream in{std::string(table)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string destination, destLen, source, sourceLen, nextHop, metric, refcnt, use, flags, iface;
    if (!(fields >> destination >> destLen >> source >> sourceLen >> nextHop >> metric >> refcnt >> use >> flags >>
          iface))
      continue;
    if (iface == "lo" || destLen != "00" || destination != std::string(32, '0')) continue;
    unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
    constexpr unsigned long kUp = 0x1, kReject = 0x200;
    if ((flagBits & kUp) && !(flagBits & kReject)) return true;
  }
  return false;
}

// --- Screen -------------------------------------------------------------------------------------

int Screen::width() { return TheScreen().width; }
int Screen::height() { return TheScreen().height; }
float Screen::dpi() { return TheScreen().dpi; }

void Screen::SetSize(int width, int height) {
  if (width < 1 || height < 1) log::Errorf("Screen size {}x{} raised to at least 1x1", width, height);
  TheScreen().width = std::max(width, 1);
  TheScreen().height = std::max(height, 1);
}

void Screen::SetDpi(float dpi) { TheScreen().dpi = dpi > 0 ? dpi : kDefaultDpi; }

// --- Input --------------------------------------------------------------------------------------

std::string_view KeyCodeName(KeyCode key) {
  for (const KeyName& k : KeyNames())
    if (k.key == key) return k.name;
  return {};
}

std::optional<KeyCode> KeyCodeFromName(std::string_view name) {
  for (const KeyName& k : KeyNames())
    if (k.name == name) return k.key;
  return std::nullopt;
}

void Input::BeginFrame() {
  InputState& s = TheInput();
  s.down.clear();
  s.up.clear();
  for (auto [key, pressed] : s.queued) {
    if (pressed && s.held.insert(key).second) s.down.insert(key);
    if (!pressed && s.held.erase(key)) s.up.insert(key);
  }
  s.queued.clear();
}

bool Input::GetKeyDown(KeyCode key) { return TheInput().down.contains(key); }
bool Input::GetKey(KeyCode key) { return TheInput().held.contains(key); }
bool Input::GetKeyUp(KeyCode key) { return TheInput().up.contains(key); }
bool Input::anyKey() { return !TheInput().held.empty(); }
bool Input::anyKeyDown() { return !TheInput().down.empty(); }
void Input::InjectKeyDown(KeyCode key) { TheInput().queued.emplace_back(key, true); }
void Input::InjectKeyUp(KeyCode key) { TheInput().queued.emplace_back(key, false); }

void Input::Reset() {
  InputState& s = TheInput();
  s.held.clear();
  s.down.clear();
  s.up.clear();
  s.queued.clear();
}

Vector3 Input::acceleration() { return TheInput().acceleration; }
void Input::SetAcceleration(Vector3 value) { TheInput().acceleration = value; }

}  // namespace quen::engine
