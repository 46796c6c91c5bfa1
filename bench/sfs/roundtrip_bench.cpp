// Round trip of a zone extension request on loopback through our client and the dev server
// (request encoded, sent by the I/O thread, handled by the Lua extension, answered, queued, pumped),
// beside a raw TCP echo of the same packet bytes on loopback in the same run. Reports p50 and p99.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <boost/asio.hpp>

#include "platform/base/log.h"
#include "platform/sfs/smartfox.h"
#include "bench/sfs/bench_server.h"

using namespace quen;
using namespace std::chrono;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr int kSamples = 3000;

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

Percentiles g_raw, g_sfs;

sfs::ObjectPtr Payload() {
  auto p = sfs::SFSObject::New();
  p->PutByteArray("m", sfs::Bytes(200, 7));
  p->PutInt("i", 1);
  return p;
}

void BM_RawTcpEcho_Baseline(benchmark::State& state) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  sfs::Bytes packet = sfs::EncodePacket({1, 13, Payload()});
  std::thread echo([&] {
    tcp::socket s(io);
    acceptor.accept(s);
    s.set_option(tcp::no_delay(true));
    std::vector<uint8_t> buf(packet.size());
    boost::system::error_code ec;
    while (asio::read(s, asio::buffer(buf), ec), !ec) asio::write(s, asio::buffer(buf), ec);
  });
  tcp::socket c(io);
  c.connect(acceptor.local_endpoint());
  c.set_option(tcp::no_delay(true));
  std::vector<uint8_t> buf(packet.size());
  std::vector<double> us;
  for (auto _ : state) {
    us.clear();
    for (int i = 0; i < kSamples; ++i) {
      auto t0 = steady_clock::now();
      asio::write(c, asio::buffer(packet));
      asio::read(c, asio::buffer(buf));
      us.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
    }
  }
  c.close();
  echo.join();
  g_raw = Of(us);
  state.counters["p50_us"] = g_raw.p50;
  state.counters["p99_us"] = g_raw.p99;
}

void BM_ExtensionRoundTrip(benchmark::State& state) {
  log::SetStderrEnabled(false);
  devserver::DevServer server(bench::CasinoServerConfig());
  server.Start();
  auto client = sfs::SmartFox::Create();
  bool answered = false, ready = false;
  client->AddEventListener(sfs::EventType::Connection, [&](const sfs::Event&) { client->Send(sfs::LoginRequest("bench", "", "casino")); });
  client->AddEventListener(sfs::EventType::Login, [&](const sfs::Event&) { ready = true; });
  client->AddEventListener(sfs::EventType::ExtensionResponse, [&](const sfs::Event&) { answered = true; });
  client->Connect("127.0.0.1", server.TcpPort());
  while (!ready) client->ProcessEvents();
  auto payload = Payload();
  std::vector<double> us;
  for (auto _ : state) {
    us.clear();
    for (int i = 0; i < kSamples; ++i) {
      answered = false;
      auto t0 = steady_clock::now();
      client->Send(sfs::ExtensionRequest("echo", payload));
      while (!answered) client->ProcessEvents();  // the owner pumping as fast as it can
      us.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
    }
  }
  client->Disconnect();
  server.Stop();
  g_sfs = Of(us);
  state.counters["p50_us"] = g_sfs.p50;
  state.counters["p99_us"] = g_sfs.p99;
}

BENCHMARK(BM_RawTcpEcho_Baseline)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtensionRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_raw.p50 > 0 && g_sfs.p50 > 0) {
    std::printf("\nextension round trip on loopback: p50 %.1f us, p99 %.1f us\n", g_sfs.p50, g_sfs.p99);
    std::printf("raw TCP echo of the same packet:   p50 %.1f us, p99 %.1f us\n", g_raw.p50, g_raw.p99);
    std::printf("ratio: p50 %.1fx, p99 %.1fx the raw echo\n", g_sfs.p50 / g_raw.p50, g_sfs.p99 / g_raw.p99);
  }
  return 0;
}
