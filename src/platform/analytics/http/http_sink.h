// The services' own endpoints:
//   Firebase   POST <FirebaseUrl>/mp/collect?firebase_app_id=..&api_secret=..
//              {"app_instance_id": "...", "events": [ up to 25 queued events ]}
//   AppsFlyer  POST <AppsFlyerUrl>/inappevent/<app id>, header "authentication: <dev key>",
//              one queued event (its server-to-server body) per request
// A 2xx answer delivers the batch; no answer, a time limit, 5xx, 408 and 429 are passing
// failures (tried again); any other status refuses the batch for good.
#pragma once

#include <string>

#include "platform/analytics/analytics.h"

namespace quen::engine::analytics {

struct HttpSinkSettings {
  std::string firebase_url = "https://www.google-analytics.com";
  std::string firebase_app_id;
  std::string firebase_api_secret;
  std::string appsflyer_url = "https://api2.appsflyer.com";
  long timeout_ms = 10000;
};

class HttpSink final : public Sink {
 public:
  explicit HttpSink(HttpSinkSettings settings);
  std::string_view name() const override { return "http"; }
  size_t MaxBatch(Channel channel) const override { return channel == Channel::Firebase ? 25 : 1; }
  DependencyStatus FirebaseDependencies() const override;
  void Deliver(Channel channel, std::span<const QueuedEvent> batch, std::function<void(Delivery)> done) override;

 private:
  HttpSinkSettings settings_;
  std::string app_instance_id_;  // read from the settings store once
};

}  // namespace quen::engine::analytics
