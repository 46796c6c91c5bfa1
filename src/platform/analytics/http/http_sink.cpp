#include "platform/analytics/http/http_sink.h"

#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/http/http_client.h"

namespace quen::engine::analytics {
namespace {

Delivery FromResponse(const http::Response& r) {
  if (!r.error.empty()) return {Delivery::Result::Retry, r.error};
  if (r.status >= 200 && r.status < 300) return {};
  bool passing = r.status >= 500 || r.status == 408 || r.status == 429 || r.status < 200;
  std::string what = http::StatusText(r.status);
  if (!r.body.empty()) what += ": " + r.body.substr(0, 200);
  return {passing ? Delivery::Result::Retry : Delivery::Result::Rejected, what};
}

}  // namespace

HttpSink::HttpSink(HttpSinkSettings settings) : settings_(std::move(settings)) {
  log::AddSecret(settings_.firebase_api_secret);
}

DependencyStatus HttpSink::FirebaseDependencies() const {
  if (settings_.firebase_app_id.empty() || settings_.firebase_api_secret.empty()) {
    log::Errorf("[Analytics] Firebase needs [Analytics] FirebaseAppId and FirebaseApiSecret");
    return DependencyStatus::UnavilableMissing;
  }
  return DependencyStatus::Available;
}

void HttpSink::Deliver(Channel channel, std::span<const QueuedEvent> batch, std::function<void(Delivery)> done) {
  http::Request request;
  request.method = "POST";
  request.timeout_ms = settings_.timeout_ms;
  request.headers.emplace_back("Content-Type", "application/json");
  if (channel == Channel::Firebase) {
    request.url = fmt::format("{}/mp/collect?firebase_app_id={}&api_secret={}", settings_.firebase_url,
                              http::UrlEncode(settings_.firebase_app_id), http::UrlEncode(settings_.firebase_api_secret));
    // The queued events are JSON texts already: the batch is put together around them.
    if (app_instance_id_.empty()) app_instance_id_ = AppInstanceId();
    request.body = R"({"app_instance_id":")" + app_instance_id_ + R"(","events":[)";
    for (size_t i = 0; i < batch.size(); ++i) {
      if (i) request.body += ',';
      request.body += batch[i].body;
    }
    request.body += "]}";
  } else {
    AppsFlyer& af = AppsFlyer::Get();
    if (!af.started()) {
      done({Delivery::Result::Retry, "AppsFlyer is not started"});
      return;
    }
    request.url = fmt::format("{}/inappevent/{}", settings_.appsflyer_url, http::UrlEncode(af.appId()));
    request.headers.emplace_back("authentication", af.devKey());
    request.body = batch.front().body;
  }
  http::Client::Get().Start(std::move(request), [done = std::move(done)](http::Response& r) { done(FromResponse(r)); });
}

}  // namespace quen::engine::analytics
