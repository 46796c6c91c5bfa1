// quen bots --count N --host H --port P [--actions 0,1,2,3] [--seconds S] [--unpaced]
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "net/bot_swarm.h"
#include "platform/core/runtime.h"
#include "net/net_types.h"
#include "platform/core/world.h"
#include "platform/base/log.h"

namespace quen {

int BotsCommand(const std::vector<std::string>& args) {
  int count = 10;
  std::string host = "127.0.0.1";
  int port = 9933;
  std::string actions_text = "0,1,2,3";
  double seconds = 60;
  bool unpaced = false;
  bool verbose = false;
  CLI::App app("Runs N scripted test clients in one process on the virtual clock against a game server, "
               "printing connections, logins and spins answered once a second and at the end.",
               "quen bots");
  app.add_option("--count", count, "clients to run")->check(CLI::Range(1, 100000));
  app.add_option("--host", host, "server host");
  app.add_option("--port", port, "server TCP port")->check(CLI::Range(1, 65535));
  app.add_option("--actions", actions_text, "action codes, comma-separated: 0 login, 1 joinSlots, 2 joinSlotsRoom, 3 and 4 spin");
  app.add_option("--seconds", seconds, "virtual seconds to run")->check(CLI::PositiveNumber);
  app.add_flag("--unpaced", unpaced, "run frames back to back instead of at 60 per second of real time");
  app.add_flag("--verbose", verbose, "log every client's connection lines");
  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  std::vector<int32_t> actions;
  try {
    actions = net::ParseActionList(actions_text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quen bots: --actions: %s\n", e.what());
    return 2;
  }
  if (!verbose) log::SetStderrLevel(log::Level::Warning);

  engine::Runtime runtime;  // the bots' run: its own world and clocks
  engine::DeclareTypes(NetTypes());
  auto& world = engine::World::Get();
  constexpr double kStep = 1.0 / 60;
  world.SetClock(engine::ClockMode::Virtual, kStep);
  net::BotSwarm swarm(count, host, port, actions);
  const double start = engine::Time::time();

  auto print = [&](const char* when) {
    net::BotStats s = swarm.Stats();
    std::printf("%s t=%.0fs connections=%d logins=%d spins=%lld\n", when, engine::Time::time() - start + kStep, s.connections, s.logins,
                static_cast<long long>(s.spins));
    std::fflush(stdout);
  };
  const int64_t frames = static_cast<int64_t>(seconds * 60 + 0.5);
  auto next = std::chrono::steady_clock::now();
  for (int64_t f = 1; f <= frames; ++f) {
    world.RunFrame();
    if (f % 60 == 0 && f != frames) print("bots");
    if (!unpaced) {
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
  }
  print("final");
  net::BotStats s = swarm.Stats();
  return s.connections > 0 ? 0 : 1;
}

}  // namespace quen
