#include "services/attribution.h"

#include <map>

#include "platform/analytics/analytics.h"
#include "platform/base/log.h"
#include "platform/core/runtime.h"

namespace quen::services {
namespace {

struct SinkSlot {
  std::shared_ptr<AttributionSink> sink;
};

// Through the run's AppsFlyer client, which queues the event for its backend.
class AppsFlyerSink final : public AttributionSink {
 public:
  void TrackEvent(const std::string& name, const EventValues& values) override {
    std::map<std::string, std::string> map(values.begin(), values.end());
    engine::analytics::AppsFlyer::Get().SendEvent(name, map);
  }
};

}  // namespace

void InstallAppsFlyerAttribution() { InstallAttributionSink(std::make_shared<AppsFlyerSink>()); }

void InstallAttributionSink(std::shared_ptr<AttributionSink> sink) {
  engine::Runtime::Current().Service<SinkSlot>().sink = std::move(sink);
}

AttributionSink* FindAttributionSink() {
  engine::Runtime* run = engine::Runtime::CurrentOrNull();
  auto* slot = run ? run->FindService<SinkSlot>() : nullptr;
  return slot ? slot->sink.get() : nullptr;
}

void SendAttributionEvent(const std::string& name, const EventValues& values) {
  if (AttributionSink* sink = FindAttributionSink()) {
    sink->TrackEvent(name, values);
    return;
  }
  std::string text;
  for (const auto& [k, v] : values) text += (text.empty() ? "" : ", ") + k + "=" + v;
  log::Infof("Attribution event {} ({}) not sent: no analytics in this run", name, text);
}

}  // namespace quen::services
