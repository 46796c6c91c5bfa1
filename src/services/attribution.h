// Attribution events (AppsFlyer) as the store manager reports a purchase with them. Each run that
// declares the services' types sends them through its AppsFlyer client (the analytics kind);
// tests may install a sink of their own. Without a sink an event is logged and goes no further.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quen::services {

using EventValues = std::vector<std::pair<std::string, std::string>>;

class AttributionSink {
 public:
  virtual ~AttributionSink() = default;
  // An in-app event with its values, in order.
  virtual void TrackEvent(const std::string& name, const EventValues& values) = 0;
};

// The run's sink: the AppsFlyer client (what the services' start-up installs), or another.
void InstallAppsFlyerAttribution();
// The current run's sink; installing null removes it.
void InstallAttributionSink(std::shared_ptr<AttributionSink> sink);
AttributionSink* FindAttributionSink();
// To the run's sink, or to the log when there is none.
void SendAttributionEvent(const std::string& name, const EventValues& values);

}  // namespace quen::services
