#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include "platform/analytics/analytics.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/prefs.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"

namespace quen::engine::analytics {
namespace {

// The queue keeps a table per channel beside the settings in the store's file, so that a
// channel's oldest rows are the first rows of its own table (no index to write at every event's
// commit, no walking over the other channel's rows). Rows leave only once delivered; `set_aside`
// marks rows an endpoint refused for good (kept, never sent again). A new row's id is above every
// id in its table and a batch's rows stay until it is answered, so "the rows up to the batch's
// last id" is exactly the batch. The table names are fixed here; nothing from outside goes into
// the statements but bound values.
constexpr const char* kTables[kChannels] = {"analytics_queue_firebase", "analytics_queue_appsflyer"};

void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

struct EventQueue::Db {
  struct Statements {
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* head = nullptr;
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* retry = nullptr;
    sqlite3_stmt* set_aside = nullptr;
    sqlite3_stmt* count = nullptr;
  };
  sqlite3* handle = nullptr;
  Statements of[kChannels];
  std::string name;

  ~Db() {
    for (Statements& st : of)
      for (sqlite3_stmt* s : {st.insert, st.head, st.remove, st.retry, st.set_aside, st.count}) sqlite3_finalize(s);
    sqlite3_close_v2(handle);
  }
  std::string Error() const { return handle ? sqlite3_errmsg(handle) : "out of memory"; }
  Statements& For(Channel channel) { return of[static_cast<int>(channel)]; }

  bool Open(const std::string& file) {
    name = file.empty() ? ":memory:" : file;
    if (sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
      return false;
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, 1000);
    // The store's file is in WAL mode already. NORMAL keeps every committed event through a crash
    // of the process; only a power cut may lose the last ones, and an insert costs no disk sync.
    if (sqlite3_exec(handle, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    for (int c = 0; c < kChannels; ++c) {
      std::string table = kTables[c];
      std::string schema = "CREATE TABLE IF NOT EXISTS " + table +
                           "(id INTEGER PRIMARY KEY, body TEXT NOT NULL, made_us INTEGER NOT NULL,"
                           " attempts INTEGER NOT NULL DEFAULT 0, set_aside INTEGER NOT NULL DEFAULT 0)";
      if (sqlite3_exec(handle, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
      Statements& st = of[c];
      std::pair<sqlite3_stmt**, std::string> statements[] = {
          {&st.insert, "INSERT INTO " + table + "(body, made_us) VALUES(?1, ?2)"},
          {&st.head, "SELECT id, body, made_us, attempts FROM " + table + " WHERE set_aside = 0 ORDER BY id LIMIT ?1"},
          {&st.remove, "DELETE FROM " + table + " WHERE set_aside = 0 AND id <= ?1"},
          {&st.retry, "UPDATE " + table + " SET attempts = attempts + 1 WHERE set_aside = 0 AND id <= ?1"},
          {&st.set_aside, "UPDATE " + table + " SET set_aside = 1 WHERE set_aside = 0 AND id <= ?1"},
          {&st.count, "SELECT count(*) FROM " + table + " WHERE set_aside = ?1"},
      };
      for (auto& [slot, sql] : statements)
        if (sqlite3_prepare_v3(handle, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, slot, nullptr) != SQLITE_OK)
          return false;
    }
    return true;
  }

  // Runs a statement over the rows up to `id`; true when it completed.
  static bool Run(sqlite3_stmt* s, int64_t id) {
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, id);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE;
  }
};

EventQueue& EventQueue::Get() { return Runtime::Current().Service<EventQueue>(); }

EventQueue::EventQueue() {
  auto& config = framework::Config::Global();
  retry_seconds_ = std::max(0.0, config.GetDouble("Analytics", "RetrySeconds", 1));
  max_retry_seconds_ = std::max(retry_seconds_, config.GetDouble("Analytics", "MaxRetrySeconds", 300));
  // AppsFlyer's events wait until its library is started (it brings the keys they go out with).
  channels_[static_cast<int>(Channel::AppsFlyer)].ready = AppsFlyer::Get().started();
  Open();
  EnsureHook();
}

EventQueue::~EventQueue() { *alive_ = false; }

void EventQueue::Open() {
  std::string file = Prefs::Global().OpenedFile().string();
  auto db = std::make_unique<Db>();
  if (db->Open(file)) {
    db_ = std::move(db);
    return;
  }
  log::Errorf("[Analytics] cannot keep the event queue in {}: {}; events will not outlive this run", db->name,
              db->Error());
  auto memory = std::make_unique<Db>();
  if (memory->Open(""))
    db_ = std::move(memory);
  else
    log::Errorf("[Analytics] cannot keep an event queue at all: {}; events are dropped", memory->Error());
}

void EventQueue::EnsureHook() {
  hook_.Ensure([this] { Pump(); });
}

bool EventQueue::Enqueue(Channel channel, std::string_view body) {
  EnsureHook();
  if (!db_) return false;
  sqlite3_stmt* s = db_->For(channel).insert;
  sqlite3_reset(s);
  BindText(s, 1, body);
  sqlite3_bind_int64(s, 2, NowMicros());
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc == SQLITE_DONE) return true;
  log::Errorf("[Analytics] a {} event could not be stored in {}: {}", ChannelName(channel), db_->name, db_->Error());
  return false;
}

void EventQueue::SetReady(Channel channel, bool ready) { channels_[static_cast<int>(channel)].ready = ready; }
bool EventQueue::ready(Channel channel) const { return channels_[static_cast<int>(channel)].ready; }
bool EventQueue::Delivering(Channel channel) const { return channels_[static_cast<int>(channel)].in_flight; }

size_t EventQueue::Count(Channel channel, bool set_aside) {
  if (!db_) return 0;
  sqlite3_stmt* s = db_->For(channel).count;
  sqlite3_reset(s);
  sqlite3_bind_int(s, 1, set_aside ? 1 : 0);
  size_t n = sqlite3_step(s) == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(s, 0)) : 0;
  sqlite3_reset(s);
  return n;
}

void EventQueue::Pump() {
  Sink* sink = Sink::Find();
  if (!db_ || !sink) return;
  for (int c = 0; c < kChannels; ++c) {
    // A sink that delivers at once (the file) is given several batches a frame; one that answers
    // later has one delivery under way per channel, which keeps each channel in order.
    for (int round = 0; round < 16; ++round) {
      ChannelState& st = channels_[c];
      if (st.in_flight || !st.ready || Time::unscaledTime() < st.next_try) break;
      uint64_t before = stats_.batches;
      Start(static_cast<Channel>(c));
      if (stats_.batches == before || st.in_flight) break;
    }
  }
}

void EventQueue::Start(Channel channel) {
  Sink& sink = *Sink::Find();
  sqlite3_stmt* s = db_->For(channel).head;
  sqlite3_reset(s);
  sqlite3_bind_int64(s, 1, static_cast<int64_t>(std::max<size_t>(1, sink.MaxBatch(channel))));
  std::vector<QueuedEvent> batch;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    QueuedEvent e;
    e.id = sqlite3_column_int64(s, 0);
    e.channel = channel;
    const void* text = sqlite3_column_blob(s, 1);
    e.body.assign(text ? static_cast<const char*>(text) : "", static_cast<size_t>(sqlite3_column_bytes(s, 1)));
    e.made_us = sqlite3_column_int64(s, 2);
    e.attempts = sqlite3_column_int(s, 3);
    batch.push_back(std::move(e));
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) {
    log::Errorf("[Analytics] reading the {} queue in {} failed: {}", ChannelName(channel), db_->name, db_->Error());
    channels_[static_cast<int>(channel)].next_try = Time::unscaledTime() + Backoff(1);
    return;
  }
  if (batch.empty()) return;
  ++stats_.batches;
  ChannelState& st = channels_[static_cast<int>(channel)];
  st.in_flight = true;
  int64_t last_id = batch.back().id;
  size_t count = batch.size();
  std::weak_ptr<bool> alive = alive_;
  sink.Deliver(channel, batch, [this, alive, channel, last_id, count](Delivery d) {
    if (alive.expired()) return;
    Finish(channel, last_id, count, d);
  });
}

void EventQueue::Finish(Channel channel, int64_t last_id, size_t count, const Delivery& d) {
  ChannelState& st = channels_[static_cast<int>(channel)];
  st.in_flight = false;
  switch (d.result) {
    case Delivery::Result::Delivered:
      if (!Db::Run(db_->For(channel).remove, last_id))
        log::Errorf("[Analytics] delivered {} events could not leave the queue: {}", ChannelName(channel), db_->Error());
      stats_.delivered += count;
      st.failures = 0;
      st.next_try = 0;
      break;
    case Delivery::Result::Retry: {
      Db::Run(db_->For(channel).retry, last_id);
      ++stats_.failures;
      ++st.failures;
      double pause = Backoff(st.failures);
      st.next_try = Time::unscaledTime() + pause;
      log::Warningf("[Analytics] {} delivery failed ({}); {} events kept, next try in {:.1f} s", ChannelName(channel),
                    d.error, Pending(channel), pause);
      break;
    }
    case Delivery::Result::Rejected:
      Db::Run(db_->For(channel).set_aside, last_id);
      stats_.set_aside += count;
      st.failures = 0;
      log::Errorf("[Analytics] the {} endpoint refused {} events ({}); they are set aside in the queue, not sent again",
                  ChannelName(channel), count, d.error);
      break;
  }
}

// Doubling pauses up to the limit, each spread by a quarter either way so that many clients that
// lost the same endpoint do not come back all at once.
double EventQueue::Backoff(int failures) {
  double pause = retry_seconds_ * std::pow(2.0, std::min(failures - 1, 30));
  pause = std::min(pause, max_retry_seconds_);
  return pause * std::uniform_real_distribution<double>(0.75, 1.25)(spread_);
}

}  // namespace quen::engine::analytics
