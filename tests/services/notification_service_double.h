// A private D-Bus session bus (dbus-daemon on a socket in a temporary folder, started and stopped
// by the test) and a small desktop notification service on it: org.freedesktop.Notifications at
// /org/freedesktop/Notifications, recording what it is asked to show and to close.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quen::test {

class PrivateSessionBus {
 public:
  // Starts the daemon; throws when it does not come up.
  explicit PrivateSessionBus(const std::filesystem::path& folder);
  ~PrivateSessionBus();
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

class NotificationServiceDouble {
 public:
  struct Shown {
    std::string appName, appIcon, summary, body;
    uint32_t id = 0;
    uint8_t urgency = 255;  // 255: no urgency hint
    int32_t number = -1;    // the "x-quen-number" hint
    std::string channel;    // the "x-quen-channel" hint
  };

  // Connects to the bus and owns the service's name; throws when it cannot.
  explicit NotificationServiceDouble(const std::string& busAddress);
  // Releases the name and disconnects.
  ~NotificationServiceDouble();

  std::vector<Shown> shown() const;
  std::vector<uint32_t> closed() const;

  // Internal: the calls, on the double's own thread.
  void OnNotify(Shown s, uint32_t* id);
  void OnClose(uint32_t id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::vector<uint32_t> closed_;
  uint32_t next_id_ = 1;
};

}  // namespace quen::test
