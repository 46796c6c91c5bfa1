#include "platform/notifications/local_notifications.h"

#include <sqlite3.h>

#include <chrono>
#include <limits>

#include "platform/base/log.h"
#include "platform/core/prefs.h"
#include "platform/core/run_backend.h"
#include "platform/core/world.h"

namespace quen::engine::notifications {
namespace {

// The channels and the schedule, beside the settings. A row is shown once: it is marked shown
// (committed) before it goes to the presenter, so a crash in between loses a reminder rather
// than showing it twice. Ids are never reused, so a late answer for a cancelled row finds none.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS notification_channels("
    " id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, description TEXT NOT NULL, importance INTEGER NOT NULL,"
    " bypass_dnd INTEGER NOT NULL, show_badge INTEGER NOT NULL, lights INTEGER NOT NULL,"
    " vibration INTEGER NOT NULL, lock_screen INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS notifications("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, channel TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL,"
    " small_icon TEXT, large_icon TEXT, fire_time INTEGER NOT NULL, number INTEGER NOT NULL,"
    " style INTEGER NOT NULL, shown INTEGER NOT NULL DEFAULT 0, handle INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS notifications_due ON notifications(shown, fire_time)";
constexpr const char* kColumns = "id, channel, title, body, small_icon, large_icon, fire_time, number, style";
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

Notification ReadRow(sqlite3_stmt* s) {
  using D = Prefs::Database;
  Notification n;
  n.id = D::Integer(s, 0);
  n.channel = D::Text(s, 1);
  n.title = D::Text(s, 2);
  n.text = D::Text(s, 3);
  n.smallIcon = D::OptionalText(s, 4);
  n.largeIcon = D::OptionalText(s, 5);
  n.fireTime = D::Integer(s, 6);
  n.number = static_cast<int32_t>(D::Integer(s, 7));
  n.style = static_cast<NotificationStyle>(D::Integer(s, 8));
  return n;
}

int64_t WallClock() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool IsIconName(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

LocalNotifications::LocalNotifications(std::shared_ptr<NotificationPresenter> presenter)
    : presenter_(std::move(presenter)), now_(&WallClock), next_due_(kNever) {
  // Removed again by the destructor, so it never runs a package that has gone.
  hook_ = World::Get().AddFrameStartHook([this] { Step(); });
}

LocalNotifications::~LocalNotifications() {
  if (Runtime* run = Runtime::CurrentOrNull()) run->world().RemoveHook(hook_);
}

LocalNotifications* LocalNotifications::Find() { return RunBackend<LocalNotifications>::Find(); }
LocalNotifications& LocalNotifications::Current() {
  return RunBackend<LocalNotifications>::Current("local notifications");
}
void LocalNotifications::Install(std::shared_ptr<LocalNotifications> package) {
  RunBackend<LocalNotifications>::Install(std::move(package));
}

void LocalNotifications::SetClock(std::function<int64_t()> now) { now_ = now ? std::move(now) : &WallClock; }

void LocalNotifications::RegisterNotificationChannel(const NotificationChannel& c) {
  channels_[c.id] = c;
  Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
    db.Run("INSERT OR REPLACE INTO notification_channels(id, name, description, importance, bypass_dnd, show_badge,"
           " lights, vibration, lock_screen) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
           "registering a notification channel", c.id, c.name, c.description, static_cast<int32_t>(c.importance),
           c.canBypassDnd, c.canShowBadge, c.enableLights, c.enableVibration,
           static_cast<int32_t>(c.lockScreenVisibility));
  });
}

std::optional<NotificationChannel> LocalNotifications::Channel(const std::string& id) {
  if (auto it = channels_.find(id); it != channels_.end()) return it->second;
  std::optional<NotificationChannel> out;
  Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
    using D = Prefs::Database;
    sqlite3_stmt* s = db.Statement(
        "SELECT id, name, description, importance, bypass_dnd, show_badge, lights, vibration, lock_screen"
        " FROM notification_channels WHERE id = ?1",
        id);
    if (!s) return;
    if (sqlite3_step(s) == SQLITE_ROW) {
      NotificationChannel c;
      c.id = D::Text(s, 0);
      c.name = D::Text(s, 1);
      c.description = D::Text(s, 2);
      c.importance = static_cast<Importance>(D::Integer(s, 3));
      c.canBypassDnd = D::Integer(s, 4) != 0;
      c.canShowBadge = D::Integer(s, 5) != 0;
      c.enableLights = D::Integer(s, 6) != 0;
      c.enableVibration = D::Integer(s, 7) != 0;
      c.lockScreenVisibility = static_cast<LockScreenVisibility>(D::Integer(s, 8));
      out = c;
    }
    sqlite3_reset(s);
  });
  if (out) channels_[id] = *out;
  return out;
}

int64_t LocalNotifications::SendNotification(Notification n) {
  if (n.fireTime < kEarliestFireTime || n.fireTime > kLatestFireTime) {
    log::Errorf("Local notifications: \"{}\" not scheduled: its fire time {} is outside the years 1 to 9999", n.title,
                n.fireTime);
    return 0;
  }
  if (!Channel(n.channel)) {
    log::Errorf("Local notifications: \"{}\" not scheduled: no channel \"{}\" is registered", n.title, n.channel);
    return 0;
  }
  for (auto* icon : {&n.smallIcon, &n.largeIcon}) {
    if (*icon && !IsIconName(**icon)) {
      log::Warningf("Local notifications: \"{}\": the icon name \"{}\" is not a plain resource name; left out", n.title,
                    **icon);
      icon->reset();
    }
  }
  int64_t id = 0;
  Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
    if (db.Run("INSERT INTO notifications(channel, title, body, small_icon, large_icon, fire_time, number, style)"
               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
               "scheduling a notification", n.channel, n.title, n.text, n.smallIcon, n.largeIcon, n.fireTime, n.number,
               static_cast<int32_t>(n.style)))
      id = sqlite3_last_insert_rowid(db.handle());
  });
  if (id == 0) {
    log::Errorf("Local notifications: \"{}\" not scheduled: the schedule cannot be written", n.title);
    return 0;
  }
  // A schedule not read yet is read at the next step, with this row in it.
  if (loaded_ && n.fireTime < next_due_) next_due_ = n.fireTime;
  return id;
}

void LocalNotifications::CancelAllNotifications() {
  std::vector<uint32_t> handles;
  if (Prefs::Global().MayHoldData()) {
    Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
      sqlite3_stmt* s = db.Statement("SELECT handle FROM notifications WHERE shown = 1 AND handle != 0");
      if (!s) return;
      while (sqlite3_step(s) == SQLITE_ROW) handles.push_back(static_cast<uint32_t>(sqlite3_column_int64(s, 0)));
      sqlite3_reset(s);
      db.Run("DELETE FROM notifications", "cancelling the notifications");
    });
  }
  for (uint32_t h : handles) presenter_->Withdraw(h);
  next_due_ = kNever;
  loaded_ = true;
}

std::vector<Notification> LocalNotifications::Select(bool shown) {
  std::vector<Notification> out;
  if (!Prefs::Global().MayHoldData()) return out;
  Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
    static const std::string sql =
        std::string("SELECT ") + kColumns + " FROM notifications WHERE shown = ?1 ORDER BY fire_time, id";
    sqlite3_stmt* s = db.Statement(sql.c_str(), shown);
    if (!s) return;
    while (sqlite3_step(s) == SQLITE_ROW) out.push_back(ReadRow(s));
    sqlite3_reset(s);
  });
  return out;
}

std::vector<Notification> LocalNotifications::Scheduled() { return Select(false); }
std::vector<Notification> LocalNotifications::Shown() { return Select(true); }

void LocalNotifications::Load() {
  loaded_ = true;
  next_due_ = kNever;
  // A run that never stored anything has nothing scheduled: the store is not opened for it.
  if (!Prefs::Global().MayHoldData()) return;
  Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
    sqlite3_stmt* s = db.Statement("SELECT min(fire_time) FROM notifications WHERE shown = 0");
    if (!s) return;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
      next_due_ = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
  });
}

void LocalNotifications::Step() {
  presenter_->Poll();
  if (!loaded_) Load();
  if (next_due_ == kNever) return;
  int64_t now = now_();
  if (now >= next_due_) ShowDue(now);
}

void LocalNotifications::ShowDue(int64_t now) {
  std::vector<Notification> due;
  Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
    static const std::string sql = std::string("SELECT ") + kColumns +
                                   " FROM notifications WHERE shown = 0 AND fire_time <= ?1 ORDER BY fire_time, id";
    sqlite3_stmt* s = db.Statement(sql.c_str(), now);
    if (!s) return;
    while (sqlite3_step(s) == SQLITE_ROW) due.push_back(ReadRow(s));
    sqlite3_reset(s);
    if (!db.Exec("BEGIN IMMEDIATE")) {
      due.clear();
      return;
    }
    for (const Notification& n : due)
      db.Run("UPDATE notifications SET shown = 1 WHERE id = ?1 AND shown = 0", "marking a notification shown", n.id);
    if (!db.Exec("COMMIT")) {
      db.Exec("ROLLBACK");
      due.clear();
    }
  });
  Load();
  for (const Notification& n : due) {
    NotificationChannel channel = Channel(n.channel).value_or(NotificationChannel{n.channel, n.channel, ""});
    int64_t id = n.id;
    presenter_->Show(n, channel, [this, id](uint32_t handle) {
      if (handle == 0) return;
      bool kept = false;
      Prefs::Global().UseDatabase(kSchema, [&](Prefs::Database& db) {
        kept = db.Run("UPDATE notifications SET handle = ?2 WHERE id = ?1", "keeping a shown notification's handle", id,
                      int64_t{handle}) &&
               sqlite3_changes(db.handle()) > 0;
      });
      // Cancelled while it was on its way to the screen.
      if (!kept) presenter_->Withdraw(handle);
    });
  }
}

}  // namespace quen::engine::notifications
