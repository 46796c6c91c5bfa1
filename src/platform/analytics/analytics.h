// Analytics reporting: the Firebase Analytics and AppsFlyer client libraries as the game sees
// them, an outgoing queue that keeps every event until it has been delivered, and the sink that
// delivers (the backend, chosen per run from [Engine] Analytics in platform/backends):
//   file   every event appended as a JSON line to a file under the persistent data folder (the
//          default, for development);
//   http   Firebase events in the GA4 Measurement Protocol shape and AppsFlyer events in its
//          server-to-server shape, each to its configured endpoint.
//
// What must stay true:
// - An event is stored (in the settings store's database) before the reporting call returns, so
//   an event made offline or just before a crash is sent in a later run.
// - Each channel's events are delivered in the order they were made, in batches; a delivery that
//   fails for a passing reason (no network, a time limit, a 5xx, 408 or 429 answer) is tried
//   again later with growing pauses; events leave the queue only once delivered. An answer that
//   refuses the events for good (another 4xx) sets them aside in the queue, marked, and logged.
// - The main thread never waits on the network: deliveries run on the per-frame HTTP client.
// - Keys and secrets (the API secret, the developer key) never appear in the log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/world.h"

namespace quen::engine::analytics {

enum class Channel : int { Firebase = 0, AppsFlyer = 1 };
inline constexpr int kChannels = 2;
std::string_view ChannelName(Channel channel);  // "firebase", "appsflyer"

// The Firebase library's answer to its dependency check.
enum class DependencyStatus : int {
  Available = 0,
  UnavailableDisabled = 1,
  UnavailableInvalid = 2,
  UnavilableMissing = 3,
  UnavailablePermission = 4,
  UnavailableUpdaterequired = 5,
  UnavailableUpdating = 6,
  UnavailableOther = 7,
};
std::string_view DependencyStatusName(DependencyStatus status);

// One stored event: its channel's own JSON text for it, made when it was reported.
struct QueuedEvent {
  int64_t id = 0;
  Channel channel = Channel::Firebase;
  std::string body;
  int64_t made_us = 0;  // Unix time, microseconds
  int attempts = 0;
};

struct Delivery {
  enum class Result { Delivered, Retry, Rejected };
  Result result = Result::Delivered;
  std::string error;
};

// The backend: where events go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::string_view name() const = 0;
  // The most events one delivery of a channel carries.
  virtual size_t MaxBatch(Channel channel) const = 0;
  // What the Firebase library's dependency check answers over this sink.
  virtual DependencyStatus FirebaseDependencies() const = 0;
  // Delivers a batch of one channel, oldest first. `done` is called once, on the main thread, in
  // this call or in a later frame (not after the run has ended).
  virtual void Deliver(Channel channel, std::span<const QueuedEvent> batch, std::function<void(Delivery)> done) = 0;

  static Sink& Current();
  static Sink* Find();
  static void Install(std::shared_ptr<Sink> sink);
};

// The outgoing queue of the run, over tables of its own in the settings store's database.
class EventQueue {
 public:
  static EventQueue& Get();
  EventQueue();
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Stores an event for its channel; false (logged) when it could not be stored.
  bool Enqueue(Channel channel, std::string_view body);
  // A channel that is not ready keeps its events (AppsFlyer until its library is started).
  void SetReady(Channel channel, bool ready);
  bool ready(Channel channel) const;
  // Starts the deliveries that are due: what the frame hook runs once per frame.
  void Pump();
  size_t Pending(Channel channel) { return Count(channel, false); }
  size_t SetAside(Channel channel) { return Count(channel, true); }
  bool Delivering(Channel channel) const;

  struct Stats {
    uint64_t delivered = 0, batches = 0, failures = 0, set_aside = 0;
  };
  const Stats& stats() const { return stats_; }

 private:
  struct Db;
  struct ChannelState {
    bool ready = true;
    bool in_flight = false;
    int failures = 0;       // in a row
    double next_try = 0;    // unscaled seconds of the run
  };
  void Open();
  void EnsureHook();
  size_t Count(Channel channel, bool set_aside);
  void Start(Channel channel);
  void Finish(Channel channel, int64_t last_id, size_t count, const Delivery& delivery);
  double Backoff(int failures);

  std::unique_ptr<Db> db_;
  ChannelState channels_[kChannels];
  Stats stats_;
  double retry_seconds_ = 1, max_retry_seconds_ = 300;
  std::minstd_rand spread_{std::random_device{}()};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  FrameStartHook hook_;
};

// A Firebase event parameter: text, 64-bit integer or double.
struct Parameter {
  std::string name;
  std::variant<std::string, int64_t, double> value;
};

// The Firebase Analytics client library of the run.
class Firebase {
 public:
  static Firebase& Get();
  // Answers on the main thread in a later frame.
  void CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done);
  void SetAnalyticsCollectionEnabled(bool enabled) { collection_enabled_ = enabled; }
  bool collectionEnabled() const { return collection_enabled_; }
  // After this long without an event, the next one begins a new visit (a new session id).
  void SetSessionTimeoutDuration(double seconds) { session_timeout_ = seconds; }
  void LogEvent(std::string_view name, const std::vector<Parameter>& parameters);

 private:
  bool collection_enabled_ = true;
  double session_timeout_ = 30 * 60;
  int64_t session_id_ = 0;
  int64_t last_event_us_ = 0;
};

// The AppsFlyer client library of the run. Events reported before Start wait in the queue.
class AppsFlyer {
 public:
  static AppsFlyer& Get();
  void Start(bool debug, std::string dev_key, std::string app_id);
  bool started() const { return started_; }
  bool debug() const { return debug_; }
  const std::string& devKey() const { return dev_key_; }
  const std::string& appId() const { return app_id_; }
  // One in-app event with string values.
  void SendEvent(std::string_view name, const std::map<std::string, std::string>& values);

 private:
  bool started_ = false, debug_ = false;
  std::string dev_key_, app_id_;
  std::string appsflyer_id_;  // read from the settings store once
};

// Identifiers of this installation, made once and kept in the settings store.
std::string AppInstanceId();  // 32 hexadecimal digits (GA4's app_instance_id)
std::string AppsFlyerId();    // "<milliseconds>-<19 digits>"

// Unix time now, in microseconds.
int64_t NowMicros();

}  // namespace quen::engine::analytics
