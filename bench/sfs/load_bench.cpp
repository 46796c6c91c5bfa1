// The dev server under load: 1,000 concurrent clients, each sending 10 extension requests a
// second (spread over the second), for 5 s by default or 30 s with --full. The load generator
// speaks the protocol on one thread; the server serves on its own. Every request must be answered;
// the p99 latency is reported beside that of a single client at the same rate in the same run.
// The load runs twice: alone, and beside 50 hostile connections (clients that never read, half-open
// connections that never send their handshake, and garbage), which come back each time the server
// drops them; the second run's p99 is printed beside the first's.
//   bench_sfs_load [--full] [--clients=N] [--seconds=S] [--hostile=N]
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <unordered_map>

#include <boost/asio.hpp>

#include "platform/base/log.h"
#include "platform/sfs/packet.h"
#include "platform/sfs/protocol.h"
#include "bench/sfs/bench_server.h"

using namespace quen;
using namespace std::chrono;
namespace asio = boost::asio;
namespace p = sfs::protocol;
using tcp = asio::ip::tcp;

namespace {

int g_clients = 1000;
int g_seconds = 5;
int g_hostile = 50;

struct Result {
  int clients = 0;
  uint64_t sent = 0, answered = 0;
  double p50 = 0, p99 = 0, max = 0;
  uint64_t hostile_connections = 0;  // hostile connections made, the first ones and those after a drop
};
Result g_single, g_loaded, g_hostile_run;

class LoadClient {
 public:
  LoadClient(asio::io_context& io, int id, std::vector<double>& latencies, uint64_t& answered)
      : socket_(io), timer_(io), reader_(1 << 20), id_(id), latencies_(latencies), answered_(answered) {}

  void Start(const tcp::endpoint& server, steady_clock::time_point end, milliseconds offset) {
    end_ = end;
    socket_.async_connect(server, [this, offset](const boost::system::error_code& ec) {
      if (ec) return;
      socket_.set_option(tcp::no_delay(true));
      auto hs = sfs::SFSObject::New();
      hs->PutUtfString(p::kKeyApi, p::kApiVersion);
      Queue(sfs::EncodePacket({0, p::kHandshake, hs}));
      auto login = sfs::SFSObject::New();
      login->PutUtfString(p::kKeyZoneName, "casino");
      login->PutUtfString(p::kKeyUserName, "load" + std::to_string(id_));
      login->PutUtfString(p::kKeyPassword, "");
      Queue(sfs::EncodePacket({0, p::kLogin, login}));
      offset_ = offset;
      Read();
    });
  }

  uint64_t sent = 0;
  size_t Pending() const { return pending_.size(); }
  void Close() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

 private:
  void Queue(sfs::Bytes packet) {
    writes_.push_back(std::move(packet));
    if (writes_.size() == 1) WriteNext();
  }
  void WriteNext() {
    asio::async_write(socket_, asio::buffer(writes_.front()), [this](const boost::system::error_code& ec, size_t) {
      if (ec) return;
      writes_.pop_front();
      if (!writes_.empty()) WriteNext();
    });
  }
  void Read() {
    socket_.async_read_some(asio::buffer(buf_), [this](const boost::system::error_code& ec, size_t n) {
      if (ec) return;
      reader_.Feed(std::span<const uint8_t>(buf_.data(), n));
      sfs::Message m;
      while (reader_.Next(m)) {
        if (m.controller == 0 && m.action == p::kLogin) Tick(offset_);
        if (m.controller == 1) {
          auto params = m.params->GetSFSObject(p::kKeyExtParams);
          auto seq = params ? params->GetInt("i") : std::nullopt;
          if (seq) {
            if (auto it = pending_.find(*seq); it != pending_.end()) {
              latencies_.push_back(duration<double, std::micro>(steady_clock::now() - it->second).count());
              pending_.erase(it);
              ++answered_;
            }
          }
        }
      }
      Read();
    });
  }
  void Tick(milliseconds delay) {
    timer_.expires_after(delay);
    timer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec || steady_clock::now() >= end_) return;
      auto params = sfs::SFSObject::New();
      params->PutByteArray("m", payload_);
      params->PutInt("i", seq_);
      auto ext = sfs::SFSObject::New();
      ext->PutUtfString(p::kKeyExtCommand, "echo");
      ext->PutInt(p::kKeyExtRoom, -1);
      ext->PutSFSObject(p::kKeyExtParams, params);
      pending_[seq_++] = steady_clock::now();
      ++sent;
      Queue(sfs::EncodePacket({1, p::kCallExtension, ext}));
      Tick(milliseconds(100));
    });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  sfs::PacketReader reader_;
  std::array<uint8_t, 8192> buf_{};
  std::deque<sfs::Bytes> writes_;
  std::unordered_map<int, steady_clock::time_point> pending_;
  int id_;
  int seq_ = 0;
  milliseconds offset_{0};
  steady_clock::time_point end_;
  sfs::Bytes payload_ = sfs::Bytes(120, 3);
  std::vector<double>& latencies_;
  uint64_t& answered_;
};

// Connections that misbehave, on a thread of their own, each coming back soon after the server
// drops it: clients that log in and send large requests without ever reading the answers,
// half-open connections that never send their handshake, and connections that send garbage.
class HostileFleet {
 public:
  HostileFleet(const tcp::endpoint& server, int count) : server_(server) {
    for (int i = 0; i < count; ++i) members_.push_back(std::make_unique<Member>(*this, i));
    for (auto& m : members_) m->Connect();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HostileFleet() {
    asio::post(io_, [this] {
      stopping_ = true;
      for (auto& m : members_) m->Close();
    });
    work_.reset();
    thread_.join();
  }
  uint64_t Connections() const { return connections_; }

 private:
  enum Kind { kNonReader, kHalfOpen, kGarbage };
  struct Member {
    Member(HostileFleet& f, int i) : fleet(f), index(i), kind(static_cast<Kind>(i % 3)), socket(f.io_), timer(f.io_) {}
    HostileFleet& fleet;
    int index;
    Kind kind;
    tcp::socket socket;
    asio::steady_timer timer;
    int round = 0;
    std::array<uint8_t, 256> sink{};
    sfs::Bytes request;

    void Connect() {
      if (fleet.stopping_) return;
      socket = tcp::socket(fleet.io_);
      boost::system::error_code ignored;
      socket.open(tcp::v4(), ignored);
      // What it does not read piles up in the server, not in this socket's buffer.
      if (kind == kNonReader) socket.set_option(asio::socket_base::receive_buffer_size(4096), ignored);
      socket.async_connect(fleet.server_, [this](const boost::system::error_code& ec) {
        if (ec) return Again();
        ++fleet.connections_;
        ++round;
        if (kind == kNonReader) return StartNotReading();
        if (kind == kGarbage) {
          static const uint8_t kGarbageBytes[] = {0x80, 0x00, 0x09, 0x12, 0x00, 0x07, 0xEE, 0x01, 0x02, 0x03, 0x04, 0x05};
          asio::async_write(socket, asio::buffer(kGarbageBytes), [](const boost::system::error_code&, size_t) {});
        }
        WaitForTheDrop();
      });
    }
    // A half-open or garbage connection only waits for the server to close it.
    void WaitForTheDrop() {
      socket.async_read_some(asio::buffer(sink), [this](const boost::system::error_code& ec, size_t) {
        if (ec) return Again();
        WaitForTheDrop();
      });
    }
    void StartNotReading() {
      auto hs = sfs::SFSObject::New();
      hs->PutUtfString(p::kKeyApi, p::kApiVersion);
      auto login = sfs::SFSObject::New();
      login->PutUtfString(p::kKeyZoneName, "casino");
      login->PutUtfString(p::kKeyUserName, "deaf" + std::to_string(index) + "." + std::to_string(round));
      sfs::Bytes hello = sfs::EncodePacket({0, p::kHandshake, hs});
      sfs::Bytes in = sfs::EncodePacket({0, p::kLogin, login});
      hello.insert(hello.end(), in.begin(), in.end());
      auto params = sfs::SFSObject::New();
      sfs::Bytes noise(16 * 1024);
      std::mt19937 gen(static_cast<unsigned>(index));
      for (auto& b : noise) b = static_cast<uint8_t>(gen());
      params->PutByteArray("m", noise);
      auto ext = sfs::SFSObject::New();
      ext->PutUtfString(p::kKeyExtCommand, "echo");
      ext->PutInt(p::kKeyExtRoom, -1);
      ext->PutSFSObject(p::kKeyExtParams, params);
      request = sfs::EncodePacket({1, p::kCallExtension, ext}, 1 << 30);
      asio::async_write(socket, asio::buffer(hello), [this](const boost::system::error_code& ec, size_t) {
        if (ec) return Again();
        SendMore();
      });
    }
    // 20 requests of 16 kB a second, answers never read, until the server gives up on it.
    void SendMore() {
      timer.expires_after(50ms);
      timer.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        asio::async_write(socket, asio::buffer(request), [this](const boost::system::error_code& wec, size_t) {
          if (wec) return Again();
          SendMore();
        });
      });
    }
    void Again() {
      boost::system::error_code ignored;
      socket.close(ignored);
      if (fleet.stopping_) return;
      timer.expires_after(50ms);
      timer.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) Connect();
      });
    }
    void Close() {
      boost::system::error_code ignored;
      timer.cancel();
      socket.close(ignored);
    }
  };

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  tcp::endpoint server_;
  std::vector<std::unique_ptr<Member>> members_;
  std::atomic<uint64_t> connections_{0};
  bool stopping_ = false;  // the fleet's thread only
  std::thread thread_;
};

Result RunLoad(int clients, int seconds, int hostile = 0) {
  devserver::DevServer server(bench::CasinoServerConfig(static_cast<size_t>(clients + hostile) + 10));
  server.Start();
  std::unique_ptr<HostileFleet> fleet;
  if (hostile > 0) fleet = std::make_unique<HostileFleet>(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.TcpPort()), hostile);

  asio::io_context io;
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(clients) * seconds * 10);
  uint64_t answered = 0;
  std::vector<std::unique_ptr<LoadClient>> all;
  std::mt19937 rng(1);
  auto end = steady_clock::now() + seconds * 1s + 1s;  // one second to connect everybody
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.TcpPort());
  for (int i = 0; i < clients; ++i) {
    all.push_back(std::make_unique<LoadClient>(io, i, latencies, answered));
    all.back()->Start(endpoint, end, milliseconds(1000 + rng() % 100));
  }
  io.run_until(end);
  // Let the last answers arrive.
  auto grace = steady_clock::now() + 5s;
  auto outstanding = [&] {
    size_t n = 0;
    for (auto& c : all) n += c->Pending();
    return n;
  };
  while (outstanding() > 0 && steady_clock::now() < grace) io.run_for(50ms);
  Result r;
  r.clients = clients;
  for (auto& c : all) {
    r.sent += c->sent;
    c->Close();
  }
  io.run_for(100ms);
  r.answered = answered;
  if (fleet) r.hostile_connections = fleet->Connections();
  fleet.reset();
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    r.p50 = latencies[latencies.size() / 2];
    r.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    r.max = latencies.back();
  }
  all.clear();
  server.Stop();
  return r;
}

void Report(benchmark::State& state, const Result& r) {
  state.counters["sent"] = static_cast<double>(r.sent);
  state.counters["answered"] = static_cast<double>(r.answered);
  state.counters["p50_us"] = r.p50;
  state.counters["p99_us"] = r.p99;
}

void BM_SingleClient_Baseline(benchmark::State& state) {
  for (auto _ : state) g_single = RunLoad(1, 2);
  Report(state, g_single);
}

void BM_Load(benchmark::State& state) {
  for (auto _ : state) g_loaded = RunLoad(g_clients, g_seconds);
  Report(state, g_loaded);
}

void BM_LoadBesideHostileConnections(benchmark::State& state) {
  for (auto _ : state) g_hostile_run = RunLoad(g_clients, g_seconds, g_hostile);
  Report(state, g_hostile_run);
  state.counters["hostile_connections"] = static_cast<double>(g_hostile_run.hostile_connections);
}

void RaiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) {
      g_seconds = 30;
    } else if (std::strncmp(argv[i], "--clients=", 10) == 0) {
      g_clients = std::max(1, std::atoi(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      g_seconds = std::max(1, std::atoi(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--hostile=", 10) == 0) {
      g_hostile = std::max(1, std::atoi(argv[i] + 10));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  RaiseFileLimit();
  log::SetStderrEnabled(false);
  benchmark::Initialize(&n, rest.data());
  benchmark::RegisterBenchmark("BM_SingleClient_Baseline", BM_SingleClient_Baseline)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_Load", BM_Load)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_LoadBesideHostileConnections", BM_LoadBesideHostileConnections)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto all = [](const Result& r) { return r.sent == r.answered ? " (all)" : " (SOME UNANSWERED)"; };
  std::printf("\n%d clients x 10 requests/s for %d s: %llu sent, %llu answered%s\n", g_loaded.clients, g_seconds,
              static_cast<unsigned long long>(g_loaded.sent), static_cast<unsigned long long>(g_loaded.answered), all(g_loaded));
  std::printf("latency under load: p50 %.0f us, p99 %.0f us, max %.0f us\n", g_loaded.p50, g_loaded.p99, g_loaded.max);
  std::printf("single client at the same rate: p50 %.0f us, p99 %.0f us\n", g_single.p50, g_single.p99);
  if (g_single.p99 > 0) std::printf("ratio: p99 under load %.1fx the single client's\n", g_loaded.p99 / g_single.p99);
  std::printf("beside %d hostile connections (%llu connections made, reconnections after drops included): %llu sent, %llu answered%s\n", g_hostile,
              static_cast<unsigned long long>(g_hostile_run.hostile_connections), static_cast<unsigned long long>(g_hostile_run.sent),
              static_cast<unsigned long long>(g_hostile_run.answered), all(g_hostile_run));
  std::printf("latency beside them: p50 %.0f us, p99 %.0f us, max %.0f us\n", g_hostile_run.p50, g_hostile_run.p99, g_hostile_run.max);
  if (g_loaded.p99 > 0)
    std::printf("ratio: p99 beside hostile connections %.2fx the p99 of the same load without them\n", g_hostile_run.p99 / g_loaded.p99);
  bool ok = g_loaded.sent == g_loaded.answered && g_hostile_run.sent == g_hostile_run.answered;
  return ok ? 0 : 1;
}
