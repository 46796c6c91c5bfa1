#include "services/attribution.h"

#include "platform/base/log.h"
#include "platform/core/runtime.h"

namespace quen::services {
namespace {

struct SinkSlot {
  std::shared_ptr<AttributionSink> sink;
};

}  // namespace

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
