#include "platform/backends/backends.h"

#include <filesystem>
#include <memory>

#include "platform/ads/ads_types.h"
#include "platform/ads/sim/sim_ads.h"
#include "platform/analytics/file/file_sink.h"
#include "platform/analytics/http/http_sink.h"
#include "platform/audio/audio_types.h"
#include "platform/audio/capture/capture_audio.h"
#include "platform/audio/null/null_audio.h"
#include "platform/audio/sdl/sdl_audio.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/graphics/graphics_types.h"
#include "platform/notifications/libnotify/desktop_presenter.h"
#include "platform/notifications/log/log_presenter.h"
#include "platform/notifications/notifications_types.h"
#include "platform/store/sim/sim_store.h"
#include "platform/store/store_types.h"
#include "platform/ui/ui_types.h"
#include "platform/facebook/graph/graph_sdk.h"
#include "platform/facebook/null/null_sdk.h"
#include "platform/graphics/graphics_types.h"
#include "platform/zip/libzip/libzip_writer.h"
#include "platform/graphics/null/null_graphics.h"
#include "platform/graphics/sdl/sdl_graphics.h"

namespace quen::engine {
namespace {

std::string Setting(const char* key, const char* fallback) {
  return framework::Config::Global().GetString("Engine", key, fallback);
}

std::shared_ptr<AudioBackend> ChooseAudio() {
  std::string name = Setting("Audio", "null");
  if (name == "sdl") {
    auto sdl = std::make_shared<SdlAudioBackend>();
    std::string error;
    if (sdl->Open(&error)) return sdl;
    log::Warningf("[Engine] Audio = sdl: {}; the run has no sound (the null backend)", error);
  } else if (name == "capture") {
    // Relative to the persistent data folder unless absolute.
    std::filesystem::path file = Setting("AudioCapture", "AudioCapture.wav");
    if (file.is_relative()) file = std::filesystem::path(Application::persistentDataPath()) / file;
    auto capture = std::make_shared<CaptureAudioBackend>(file.string());
    if (!capture->ok()) log::Errorf("[Engine] Audio = capture: {}; the run mixes into nothing", capture->error());
    return capture;
  } else if (name != "null") {
    log::Errorf("[Engine] Audio = {}: not an audio backend (sdl, null or capture); the run uses null", name);
  }
  return std::make_shared<NullAudioBackend>();
}

std::shared_ptr<purchasing::StoreBackend> ChooseStore() {
  std::string name = Setting("Store", "sim");
  if (name != "sim") log::Errorf("[Engine] Store = {}: not a store backend (sim); the run uses sim", name);
  return std::make_shared<purchasing::SimStore>();
}

std::shared_ptr<ads::AdNetwork> ChooseAds() {
  std::string name = Setting("Ads", "sim");
  if (name != "sim") log::Errorf("[Engine] Ads = {}: not an ad network (sim); the run uses sim", name);
  return std::make_shared<ads::SimAdNetwork>();
}

std::shared_ptr<notifications::LocalNotifications> ChooseNotifications() {
  using namespace notifications;
  std::string name = Setting("Notifications", "desktop");
  std::shared_ptr<NotificationPresenter> presenter;
  if (name == "log") {
    presenter = std::make_shared<LogPresenter>();
  } else {
    if (name != "desktop")
      log::Errorf("[Engine] Notifications = {}: not a notification backend (desktop or log); the run uses desktop",
                  name);
    presenter = std::make_shared<DesktopPresenter>(Application::identifier());
  }
  return std::make_shared<LocalNotifications>(std::move(presenter));
}

std::shared_ptr<facebook::Sdk> ChooseFacebook() {
  std::string name = Setting("Facebook", "null");
  if (name == "graph") return std::make_shared<facebook::GraphSdk>(facebook::GraphSettings::FromConfig());
  if (name != "null") log::Errorf("[Engine] Facebook = {}: not a Facebook backend (graph or null); the run uses null", name);
  return std::make_shared<facebook::NullSdk>();
}

std::shared_ptr<analytics::Sink> ChooseAnalytics() {
  auto& c = framework::Config::Global();
  std::string name = Setting("Analytics", "file");
  if (name == "http") {
    analytics::HttpSinkSettings s;
    s.firebase_url = c.GetString("Analytics", "FirebaseUrl", s.firebase_url);
    s.firebase_app_id = c.GetString("Analytics", "FirebaseAppId");
    s.firebase_api_secret = c.GetString("Analytics", "FirebaseApiSecret");
    s.appsflyer_url = c.GetString("Analytics", "AppsFlyerUrl", s.appsflyer_url);
    s.timeout_ms = static_cast<long>(c.GetDouble("Analytics", "Timeout", 10) * 1000);
    for (std::string* url : {&s.firebase_url, &s.appsflyer_url})
      while (!url->empty() && url->back() == '/') url->pop_back();
    return std::make_shared<analytics::HttpSink>(std::move(s));
  }
  if (name != "file") log::Errorf("[Engine] Analytics = {}: not an analytics backend (file or http); the run uses file", name);
  return std::make_shared<analytics::FileSink>(c.GetString("Analytics", "File", "Analytics/events.jsonl"));
}

std::shared_ptr<ZipBackend> ChooseZip() {
  std::string name = Setting("Zip", "libzip");
  if (name != "libzip") log::Errorf("[Engine] Zip = {}: not a zip backend (libzip); the run uses libzip", name);
  return std::make_shared<LibzipBackend>();
}

std::shared_ptr<GraphicsBackend> ChooseGraphics() {
  auto& config = framework::Config::Global();
  std::string name = config.GetString("Engine", "Video", "offscreen");
  if (config.Has("Engine", "Width") || config.Has("Engine", "Height"))
    Screen::SetSize(config.GetInt("Engine", "Width", Screen::width()), config.GetInt("Engine", "Height", Screen::height()));
  if (name == "null") return std::make_shared<NullGraphicsBackend>();
  if (name != "window" && name != "offscreen")
    log::Errorf("[Engine] Video = {}: not a video backend (window, offscreen or null); the run uses offscreen", name);
  if (name == "window") {
    auto window = std::make_shared<SdlGraphicsBackend>(SdlGraphicsBackend::Mode::Window, Screen::width(), Screen::height(),
                                                       Application::identifier());
    if (window->ok()) return window;
    log::Errorf("[Engine] Video = window: {}; the run draws offscreen", window->error());
  }
  auto offscreen = std::make_shared<SdlGraphicsBackend>(SdlGraphicsBackend::Mode::Offscreen, Screen::width(),
                                                        Screen::height(), "");
  if (offscreen->ok()) return offscreen;
  log::Errorf("[Engine] Video = offscreen: {}; the run draws nothing (the null backend)", offscreen->error());
  return std::make_shared<NullGraphicsBackend>();
}

}  // namespace

void StartBackends() {
  AudioBackend::Install(ChooseAudio());
  purchasing::StoreBackend::Install(ChooseStore());
  ads::AdNetwork::Install(ChooseAds());
  notifications::LocalNotifications::Install(ChooseNotifications());
  facebook::Sdk::Install(ChooseFacebook());
  analytics::Sink::Install(ChooseAnalytics());
  ZipBackend::Install(ChooseZip());
  GraphicsBackend::Install(ChooseGraphics());
}

const TypeTable& BackendsTypes() {
  static const TypeTable table{
      "backends", {&GraphicsTypes, &UI::UITypes, &AudioTypes, &StoreTypes, &AdsTypes, &NotificationsTypes}, {}, &StartBackends};
  return table;
}

}  // namespace quen::engine
