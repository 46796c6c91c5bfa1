// Attribution events (AppsFlyer) as the store manager reports a purchase with them. The analytics
// kind that sends them stands beside this library, not below it: whoever starts it installs a
// sink for the run, and until one is installed an event is logged and goes no further.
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

// The current run's sink; installing null removes it.
void InstallAttributionSink(std::shared_ptr<AttributionSink> sink);
AttributionSink* FindAttributionSink();
// To the run's sink, or to the log when there is none.
void SendAttributionEvent(const std::string& name, const EventValues& values);

}  // namespace quen::services
