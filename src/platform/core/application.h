// Application-wide facts and settings, the screen, and key and motion input.
//
// These are process-wide (the scripts see them as static classes); they live on the main thread.
// Everything a headless run or a test needs to control is settable or injectable here: the data
// folder, the reachability, the screen size, keys and acceleration, and how URLs are opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/math_types.h"

namespace quen::engine {

enum class NetworkReachability : int {
  NotReachable = 0,
  ReachableViaCarrierDataNetwork = 1,
  ReachableViaLocalAreaNetwork = 2,
};

// Values of Application::sleepTimeout() besides a count of seconds.
struct SleepTimeout {
  static constexpr int NeverSleep = -1;
  static constexpr int SystemSetting = -2;
};

class Application {
 public:
  static constexpr std::string_view kDefaultIdentifier = "com.quen.casino";
  static constexpr int kDefaultTargetFrameRate = 60;

  // The per-app writable folder. Default: "$XDG_DATA_HOME/<identifier>" when XDG_DATA_HOME is an
  // absolute path, else "~/.local/share/<identifier>". Created on first use; a folder that cannot
  // be made is logged and still returned.
  static std::string persistentDataPath();
  static std::filesystem::path PersistentDataFolder();
  // Made absolute (against the working folder) and normalised; an empty path goes back to the default.
  static void SetPersistentDataPath(const std::filesystem::path& folder);

  static std::string version();
  static void SetVersion(std::string_view version);
  // The application id; also the name of the default data folder, so it must be one plain path
  // element: letters, digits, '.', '_' and '-', not "." or "..". Throws std::invalid_argument.
  static std::string identifier();
  static void SetIdentifier(std::string_view id);
  static std::string platform() { return "Linux"; }
  static bool isEditor() { return false; }
  static bool isDevelopmentBuild();
  static void SetDevelopmentBuild(bool on);

  // Frames per second the real clock paces to; 0 or less runs unpaced. Default 60.
  static int targetFrameRate();
  static void SetTargetFrameRate(int fps);
  // Whether frames keep running while the window lacks focus. Default true: headless runs have no
  // focus to lose.
  static bool runInBackground();
  static void SetRunInBackground(bool on);
  // Seconds of idleness before the screen may sleep, or a SleepTimeout value. Default SystemSetting.
  static int sleepTimeout();
  static void SetSleepTimeout(int value);

  // Hands an http, https, mailto or file address to the desktop ("xdg-open", started with an
  // argument vector, never through a shell). Without xdg-open on PATH the address is logged as
  // "OpenURL: <url>". Other schemes and addresses with control characters are refused and logged.
  // Returns whether the address was handed on (or logged in place of being opened).
  static bool OpenURL(std::string_view url);
  // Replaces the opener (tests, headless tools). An empty function restores xdg-open.
  using UrlOpener = std::function<bool(std::string_view url)>;
  static void SetUrlOpener(UrlOpener opener);

  // In order: the override set here, the setting "Engine"/"Reachability" (auto|none|carrier|lan),
  // then the host: a non-loopback interface that is up with an address, and a default route.
  static NetworkReachability internetReachability();
  static void SetReachabilityOverride(std::optional<NetworkReachability> value);
  // The host reading alone, without overrides.
  static NetworkReachability HostReachability();

  // The frame loop stops at the end of the frame in which a quit was requested.
  static void RequestQuit();
  static void Quit() { RequestQuit(); }
  static bool QuitRequested();
  static void ClearQuitRequest();

  // Puts every fact and setting here, on Screen and on Input back to its default.
  static void ResetToDefaults();
};

// Text of a /proc/net/route or /proc/net/ipv6_route table → whether it holds a usable default route.
bool HasDefaultRouteIpv4(std::string_view procNetRoute);
bool HasDefaultRouteIpv6(std::string_view procNetIpv6Route);

class Screen {
 public:
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 720;
  static constexpr float kDefaultDpi = 96;

  static int width();
  static int height();
  static float dpi();
  // Sizes below 1 are raised to 1 (and logged); the window and headless runs set this.
  static void SetSize(int width, int height);
  static void SetDpi(float dpi);
};

// Key codes with their usual engine numbers, so scripts can compare them as integers too.
enum class KeyCode : int {
  None = 0,
  Backspace = 8,
  Tab = 9,
  Return = 13,
  Escape = 27,
  Space = 32,
  Alpha0 = 48, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
  A = 97, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Delete = 127,
  UpArrow = 273, DownArrow = 274, RightArrow = 275, LeftArrow = 276,
  F1 = 282, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Mouse0 = 323, Mouse1 = 324, Mouse2 = 325,
};

// "Escape", "A", "Alpha1", "UpArrow", "Mouse0" …; empty for a value outside the list.
std::string_view KeyCodeName(KeyCode key);
std::optional<KeyCode> KeyCodeFromName(std::string_view name);

// Key state as seen by one frame. Presses and releases are queued as they arrive (from the
// window's events or injected by tests) and take effect together at the next BeginFrame(), which
// the frame loop calls first thing each frame; so a key is "down" for exactly one frame.
// A press and release queued for the same frame make the key both down and up in that frame.
class Input {
 public:
  static void BeginFrame();

  static bool GetKeyDown(KeyCode key);  // went down this frame
  static bool GetKey(KeyCode key);      // held
  static bool GetKeyUp(KeyCode key);    // went up this frame
  static bool anyKey();
  static bool anyKeyDown();

  static void InjectKeyDown(KeyCode key);
  static void InjectKeyUp(KeyCode key);
  // Forgets held keys, this frame's changes and the queue.
  static void Reset();

  // The device acceleration in units of g. A desktop has no sensor: it reads what was set.
  static Vector3 acceleration();
  static void SetAcceleration(Vector3 value);
};

}  // namespace quen::engine
