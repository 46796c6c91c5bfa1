// What scripts see of the application facts, time, screen, input and the settings store.
#include "platform/core/application.h"
#include "platform/core/core_types.h"
#include "platform/core/prefs.h"
#include "platform/core/world.h"
#include "platform/base/config.h"
#include "platform/core/type_builder.h"

namespace quen::engine {
namespace {


// The framework settings, read-only for scripts.
std::string SettingString(std::string section, std::string key, std::string def) {
  return framework::Config::Global().GetString(section, key, def);
}
int64_t SettingInt(std::string section, std::string key, int64_t def) {
  return framework::Config::Global().GetInt(section, key, def);
}
bool SettingBool(std::string section, std::string key, bool def) {
  return framework::Config::Global().GetBool(section, key, def);
}
bool SettingHas(std::string section, std::string key) { return framework::Config::Global().Has(section, key); }

double DeltaTime() { return Time::deltaTime(); }
double UnscaledDeltaTime() { return Time::unscaledDeltaTime(); }
double TimeNow() { return Time::time(); }
double UnscaledTime() { return Time::unscaledTime(); }
int64_t FrameCount() { return Time::frameCount(); }
double TimeScale() { return Time::timeScale(); }
void SetTimeScale(double s) { Time::SetTimeScale(s < 0 ? 0 : s); }
double Realtime() { return Time::realtimeSinceStartup(); }

int Reachability() { return static_cast<int>(Application::internetReachability()); }
bool OpenURL(std::string url) { return Application::OpenURL(url); }

void SetInt(std::string k, int64_t v) { Prefs::Global().SetInt(k, v); }
void SetFloat(std::string k, double v) { Prefs::Global().SetFloat(k, v); }
void SetString(std::string k, std::string v) { Prefs::Global().SetString(k, v); }
int64_t GetInt1(std::string k) { return Prefs::Global().GetInt(k); }
int64_t GetInt2(std::string k, int64_t d) { return Prefs::Global().GetInt(k, d); }
double GetFloat1(std::string k) { return Prefs::Global().GetFloat(k); }
double GetFloat2(std::string k, double d) { return Prefs::Global().GetFloat(k, d); }
std::string GetString1(std::string k) { return Prefs::Global().GetString(k); }
std::string GetString2(std::string k, std::string d) { return Prefs::Global().GetString(k, d); }
bool HasKey(std::string k) { return Prefs::Global().HasKey(k); }
void DeleteKey(std::string k) { Prefs::Global().DeleteKey(k); }
void DeleteAll() { Prefs::Global().DeleteAll(); }
void Save() { Prefs::Global().Save(); }

bool GetKeyDown(KeyCode k) { return Input::GetKeyDown(k); }
bool GetKey(KeyCode k) { return Input::GetKey(k); }
bool GetKeyUp(KeyCode k) { return Input::GetKeyUp(k); }
Vector3 Acceleration() { return Input::acceleration(); }
bool AnyKey() { return Input::anyKey(); }
bool AnyKeyDown() { return Input::anyKeyDown(); }

}  // namespace

QUEN_DEFINE_TAG_TYPE(TimeTag, "Engine.Time") {
  type.StaticProperty<&DeltaTime>("deltaTime");
  type.StaticProperty<&UnscaledDeltaTime>("unscaledDeltaTime");
  type.StaticProperty<&TimeNow>("time");
  type.StaticProperty<&UnscaledTime>("unscaledTime");
  type.StaticProperty<&FrameCount>("frameCount");
  type.StaticProperty<&TimeScale, &SetTimeScale>("timeScale");
  type.StaticProperty<&Realtime>("realtimeSinceStartup");
}

QUEN_DEFINE_TAG_TYPE(ApplicationTag, "Engine.Application") {
  type.StaticProperty<&Application::persistentDataPath>("persistentDataPath");
  type.StaticProperty<&Application::version>("version");
  type.StaticProperty<&Application::identifier>("identifier");
  type.StaticProperty<&Application::platform>("platform");
  type.StaticProperty<&Application::isEditor>("isEditor");
  type.StaticProperty<&Application::targetFrameRate, &Application::SetTargetFrameRate>("targetFrameRate");
  type.StaticProperty<&Application::runInBackground, &Application::SetRunInBackground>("runInBackground");
  type.StaticProperty<&Reachability>("internetReachability");
  type.StaticMethod<&OpenURL>("OpenURL");
  type.StaticMethod<&Application::RequestQuit>("Quit");
}

QUEN_DEFINE_TAG_TYPE(ReachabilityTag, "Engine.NetworkReachability") {
  type.EnumValue("NotReachable", 0);
  type.EnumValue("ReachableViaCarrierDataNetwork", 1);
  type.EnumValue("ReachableViaLocalAreaNetwork", 2);
}

QUEN_DEFINE_TAG_TYPE(ScreenTag, "Engine.Screen") {
  type.StaticProperty<&Screen::width>("width");
  type.StaticProperty<&Screen::height>("height");
  type.StaticProperty<&Screen::dpi>("dpi");
  type.StaticProperty<&Application::sleepTimeout, &Application::SetSleepTimeout>("sleepTimeout");
}

QUEN_DEFINE_TAG_TYPE(InputTag, "Engine.Input") {
  type.StaticMethod<&GetKeyDown>("GetKeyDown");
  type.StaticMethod<&GetKey>("GetKey");
  type.StaticMethod<&GetKeyUp>("GetKeyUp");
  type.StaticProperty<&Acceleration>("acceleration");
  type.StaticProperty<&AnyKey>("anyKey");
  type.StaticProperty<&AnyKeyDown>("anyKeyDown");
}

QUEN_DEFINE_TAG_TYPE(KeyCodeTag, "Engine.KeyCode") {
  for (int v = 0; v < 400; ++v) {
    auto name = KeyCodeName(static_cast<KeyCode>(v));
    if (!name.empty()) type.EnumValue(std::string(name).c_str(), v);
  }
}

QUEN_DEFINE_TAG_TYPE(PrefsTag, "Engine.PlayerPrefs") {
  type.StaticMethod<&SetInt>("SetInt");
  type.StaticMethod<&SetFloat>("SetFloat");
  type.StaticMethod<&SetString>("SetString");
  type.StaticMethod<&GetInt1>("GetInt");
  type.StaticMethod<&GetInt2>("GetInt");
  type.StaticMethod<&GetFloat1>("GetFloat");
  type.StaticMethod<&GetFloat2>("GetFloat");
  type.StaticMethod<&GetString1>("GetString");
  type.StaticMethod<&GetString2>("GetString");
  type.StaticMethod<&HasKey>("HasKey");
  type.StaticMethod<&DeleteKey>("DeleteKey");
  type.StaticMethod<&DeleteAll>("DeleteAll");
  type.StaticMethod<&Save>("Save");
}

QUEN_DEFINE_TAG_TYPE(SettingsTag, "Vornic.Settings") {
  type.StaticClass();
  type.StaticMethod<&SettingString>("GetString");
  type.StaticMethod<&SettingInt>("GetInt");
  type.StaticMethod<&SettingBool>("GetBool");
  type.StaticMethod<&SettingHas>("Has");
}


}  // namespace quen::engine
