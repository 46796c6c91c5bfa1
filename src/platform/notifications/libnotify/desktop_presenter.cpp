#include "platform/notifications/libnotify/desktop_presenter.h"

#include <libnotify/notify.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/base/log.h"

namespace quen::engine::notifications {
namespace {

// libnotify keeps process-wide state (its D-Bus proxy): one caller at a time, whichever run.
std::mutex& LibnotifyMutex() {
  static std::mutex m;
  return m;
}

NotifyUrgency UrgencyOf(Importance importance) {
  if (importance >= Importance::Max) return NOTIFY_URGENCY_CRITICAL;
  if (importance >= Importance::Default) return NOTIFY_URGENCY_NORMAL;
  return NOTIFY_URGENCY_LOW;
}

}  // namespace

DesktopPresenter::DesktopPresenter(std::string appName) : app_name_(std::move(appName)) {}

DesktopPresenter::~DesktopPresenter() {
  worker_.request_stop();
  wake_.notify_all();
}

bool DesktopPresenter::SessionBusPresent() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool DesktopPresenter::Busy() const {
  std::lock_guard lock(mutex_);
  return !jobs_.empty() || in_flight_ > 0 || !results_.empty();
}

void DesktopPresenter::Show(const Notification& n, const NotificationChannel& channel,
                            std::function<void(uint32_t handle)> shown) {
  if (!SessionBusPresent()) {
    fallback_.Show(n, channel, std::move(shown));
    return;
  }
  Queue({false, n, channel, 0, std::move(shown)});
}

void DesktopPresenter::Withdraw(uint32_t handle) {
  if (handle == 0 || !SessionBusPresent()) return;
  Queue({true, {}, {}, handle, {}});
}

// The worker starts with the first job: most runs never show a notification.
void DesktopPresenter::Queue(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { Work(stop); });
  wake_.notify_one();
}

void DesktopPresenter::Poll() {
  std::vector<Result> done;
  {
    std::lock_guard lock(mutex_);
    if (results_.empty()) return;
    done.swap(results_);
  }
  for (Result& r : done) {
    if (r.job.withdraw) {
      if (!r.ok) log::Warningf("Desktop notifications: withdrawing notification {} failed: {}", r.job.handle, r.error);
      continue;
    }
    if (r.ok) {
      if (r.job.shown) r.job.shown(r.handle);
      continue;
    }
    log::Warningf("Desktop notifications: the desktop did not show \"{}\" ({}); it is logged instead",
                  r.job.notification.title, r.error);
    fallback_.Show(r.job.notification, r.job.channel, std::move(r.job.shown));
  }
}

void DesktopPresenter::Work(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++in_flight_;
    }
    Result result = Run(app_name_, std::move(job));
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(result));
    --in_flight_;
  }
}

// One attempt at the job with libnotify as it stands.
bool DesktopPresenter::Attempt(const Job& job, uint32_t& handle, std::string& why) {
  GError* error = nullptr;
  NotifyNotification* n = nullptr;
  bool ok = false;
  if (job.withdraw) {
    n = notify_notification_new("", nullptr, nullptr);
    g_object_set(n, "id", static_cast<gint>(job.handle), nullptr);
    ok = notify_notification_close(n, &error);
  } else {
    const Notification& what = job.notification;
    const std::optional<std::string>& icon = what.largeIcon ? what.largeIcon : what.smallIcon;
    n = notify_notification_new(what.title.c_str(), what.text.c_str(), icon ? icon->c_str() : nullptr);
    notify_notification_set_urgency(n, UrgencyOf(job.channel.importance));
    notify_notification_set_hint(n, "x-quen-channel", g_variant_new_string(job.channel.id.c_str()));
    notify_notification_set_hint(n, "x-quen-number", g_variant_new_int32(what.number));
    ok = notify_notification_show(n, &error);
    if (ok) {
      gint id = 0;
      g_object_get(n, "id", &id, nullptr);
      handle = static_cast<uint32_t>(id);
    }
  }
  if (error) {
    why = error->message;
    g_error_free(error);
  }
  g_object_unref(n);
  return ok;
}

DesktopPresenter::Result DesktopPresenter::Run(const std::string& appName, Job job) {
  std::lock_guard libnotify(LibnotifyMutex());
  Result r;
  if (!notify_is_initted() && !notify_init(appName.c_str())) {
    r.error = "libnotify did not initialise";
  } else {
    notify_set_app_name(appName.c_str());
    r.ok = Attempt(job, r.handle, r.error);
    if (!r.ok) {
      // libnotify keeps one connection to the service for the process, and it follows the
      // service's name only while a main loop runs: after the service restarted (some exit when
      // idle and are started again on demand) it still calls the old one. Start it afresh once.
      notify_uninit();
      if (notify_init(appName.c_str())) {
        r.error.clear();
        r.ok = Attempt(job, r.handle, r.error);
      }
    }
  }
  r.job = std::move(job);
  return r;
}

}  // namespace quen::engine::notifications
