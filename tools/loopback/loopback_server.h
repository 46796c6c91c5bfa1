// The start and stop of the loopback HTTP servers that tests, benchmarks and the demo run (the
// content server, the Graph double, the analytics collector): cpp-httplib on 127.0.0.1, on a
// thread of its own.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace quen::loopback {

class Listener {
 public:
  explicit Listener(httplib::Server& server) : server_(server) {}
  ~Listener() { Stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on 127.0.0.1:`port` (0 picks a free one); false when it cannot bind.
  bool Start(int port) {
    if (thread_.joinable()) return true;
    // One request per connection, answered with "Connection: close": a stop waits for every
    // open connection, and the server's wait for a kept connection's next request cannot be cut
    // short (a second, with the client's connection pool holding it open). Loopback connections
    // cost microseconds. Headers and body go out in separate writes; without no-delay, Nagle's
    // rule and delayed acknowledgements add tens of milliseconds to every small answer.
    server_.set_keep_alive_max_count(1);
    server_.set_keep_alive_timeout(1);
    server_.set_tcp_nodelay(true);
    listening_ = -1;
    server_.set_socket_options([this](socket_t sock) {
      httplib::default_socket_options(sock);
      listening_ = static_cast<int>(sock);
    });
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
      if (port_ <= 0) return false;
    } else {
      if (!server_.bind_to_port("127.0.0.1", port)) return false;
      port_ = port;
    }
    // The library listens with a backlog of 5: a test or bench that opens a few hundred
    // connections at once would have the rest dropped and tried again by the clients a second or
    // more later. Listening again on the bound socket only raises the backlog.
    if (listening_ >= 0) ::listen(listening_, kBacklog);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only takes effect once the accept loop runs.
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }
  void Stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  bool running() const { return thread_.joinable(); }
  int port() const { return port_; }

 private:
  static constexpr int kBacklog = 512;
  httplib::Server& server_;
  std::thread thread_;
  int port_ = 0;
  int listening_ = -1;  // the listening socket, as the library made it
};

}  // namespace quen::loopback
