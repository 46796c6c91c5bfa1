#include "platform/analytics/analytics.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/core/backend_slot.h"
#include "platform/core/prefs.h"
#include "platform/core/runtime.h"
#include "platform/core/task.h"

namespace quen::engine::analytics {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void String(JsonWriter& w, std::string_view text) { w.String(text.data(), static_cast<rapidjson::SizeType>(text.size())); }

// A value kept in the settings store under `key`, made by `make` the first time.
std::string Kept(const char* key, std::string (*make)(std::mt19937_64&)) {
  Prefs& prefs = Prefs::Global();
  std::string value = prefs.GetString(key);
  if (!value.empty()) return value;
  std::mt19937_64 random{(static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()};
  value = make(random);
  prefs.SetString(key, value);
  return value;
}

}  // namespace

std::string_view ChannelName(Channel channel) { return channel == Channel::Firebase ? "firebase" : "appsflyer"; }

std::string_view DependencyStatusName(DependencyStatus status) {
  switch (status) {
    case DependencyStatus::Available: return "Available";
    case DependencyStatus::UnavailableDisabled: return "UnavailableDisabled";
    case DependencyStatus::UnavailableInvalid: return "UnavailableInvalid";
    case DependencyStatus::UnavilableMissing: return "UnavilableMissing";
    case DependencyStatus::UnavailablePermission: return "UnavailablePermission";
    case DependencyStatus::UnavailableUpdaterequired: return "UnavailableUpdaterequired";
    case DependencyStatus::UnavailableUpdating: return "UnavailableUpdating";
    case DependencyStatus::UnavailableOther: return "UnavailableOther";
  }
  return "UnavailableOther";
}

Sink& Sink::Current() { return BackendSlot<Sink>::Current("analytics"); }
Sink* Sink::Find() { return BackendSlot<Sink>::Find(); }
void Sink::Install(std::shared_ptr<Sink> sink) { BackendSlot<Sink>::Install(std::move(sink)); }

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string AppInstanceId() {
  return Kept("Quen.Analytics.AppInstanceId", [](std::mt19937_64& random) {
    return fmt::format("{:016x}{:016x}", random(), random());
  });
}

std::string AppsFlyerId() {
  return Kept("Quen.Analytics.AppsFlyerId", [](std::mt19937_64& random) {
    return fmt::format("{}-{:019}", NowMicros() / 1000, random() % 10000000000000000000ull);
  });
}

// ---- Firebase

Firebase& Firebase::Get() { return Runtime::Current().Service<Firebase>(); }

void Firebase::CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done) {
  // The queue starts with the library: events kept from an earlier run go out from now on.
  EventQueue::Get();
  CallNextFrame([done = std::move(done)] {
    Sink* sink = Sink::Find();
    done(sink ? sink->FirebaseDependencies() : DependencyStatus::UnavailableOther);
  });
}

void Firebase::LogEvent(std::string_view name, const std::vector<Parameter>& parameters) {
  if (!collection_enabled_) return;
  int64_t now = NowMicros();
  // A visit ends after the timeout without events; the next event begins a new one.
  if (session_id_ == 0 || now - last_event_us_ > static_cast<int64_t>(session_timeout_ * 1e6))
    session_id_ = now / 1000000;
  last_event_us_ = now;
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  w.Key("name");
  String(w, name);
  w.Key("params");
  w.StartObject();
  bool has_session = false, has_engagement = false;
  for (const Parameter& p : parameters) {
    has_session |= p.name == "session_id";
    has_engagement |= p.name == "engagement_time_msec";
    String(w, p.name);
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>)
            String(w, v);
          else if constexpr (std::is_same_v<V, int64_t>)
            w.Int64(v);
          else
            w.Double(v);
        },
        p.value);
  }
  // What GA4 needs to count the event in a visit of this installation.
  if (!has_session) {
    w.Key("session_id");
    w.Int64(session_id_);
  }
  if (!has_engagement) {
    w.Key("engagement_time_msec");
    w.Int64(1);
  }
  w.EndObject();
  w.Key("timestamp_micros");
  w.Int64(now);
  w.EndObject();
  EventQueue::Get().Enqueue(Channel::Firebase, {out.GetString(), out.GetSize()});
}

// ---- AppsFlyer

AppsFlyer& AppsFlyer::Get() { return Runtime::Current().Service<AppsFlyer>(); }

void AppsFlyer::Start(bool debug, std::string dev_key, std::string app_id) {
  log::AddSecret(dev_key);
  debug_ = debug;
  dev_key_ = std::move(dev_key);
  app_id_ = std::move(app_id);
  started_ = !dev_key_.empty() && !app_id_.empty();
  if (!started_)
    log::Warningf("[AppsFlyer] not started: the {} is missing; its events wait in the queue",
                dev_key_.empty() ? "developer key" : "application id");
  EventQueue::Get().SetReady(Channel::AppsFlyer, started_);
}

void AppsFlyer::SendEvent(std::string_view name, const std::map<std::string, std::string>& values) {
  EventQueue& queue = EventQueue::Get();
  rapidjson::StringBuffer value_text;
  {
    JsonWriter w(value_text);
    w.StartObject();
    for (const auto& [k, v] : values) {
      String(w, k);
      String(w, v);
    }
    w.EndObject();
  }
  int64_t now = NowMicros();
  std::time_t seconds = static_cast<std::time_t>(now / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
  std::string event_time = fmt::format("{}.{:03d}", stamp, static_cast<int>((now / 1000) % 1000));

  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  if (appsflyer_id_.empty()) appsflyer_id_ = AppsFlyerId();
  w.Key("appsflyer_id");
  String(w, appsflyer_id_);
  w.Key("eventName");
  String(w, name);
  // The server-to-server form carries the values as a JSON text of their own.
  w.Key("eventValue");
  String(w, {value_text.GetString(), value_text.GetSize()});
  w.Key("eventTime");
  String(w, event_time);
  w.Key("af_events_api");
  w.String("true");
  w.EndObject();
  std::string_view body{out.GetString(), out.GetSize()};
  if (debug_) log::Debugf("[AppsFlyer] event {}", body);
  queue.Enqueue(Channel::AppsFlyer, body);
}

}  // namespace quen::engine::analytics
