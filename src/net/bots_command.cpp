// quen bots [--count N] [--host H] [--port P] [--actions 0,1,2,3] [--seconds S] [--name-prefix P]
//           [--json FILE] [--unpaced] [--verbose]
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "net/bot_swarm.h"
#include "net/net_types.h"
#include "platform/base/command_line.h"
#include "platform/base/log.h"
#include "platform/base/config.h"
#include "platform/core/runtime.h"
#include "platform/core/world.h"

namespace quen {
namespace {

using Counters = ServiceClientForTest_quen::Counters;

// One second's worth (or the whole run's) of what the clients saw.
Counters Difference(const Counters& now, const Counters& before) {
  Counters d;
  d.connects = now.connects - before.connects;
  d.logins = now.logins - before.logins;
  d.roomJoins = now.roomJoins - before.roomJoins;
  d.answers = now.answers - before.answers;
  for (const auto& [what, n] : now.errors) {
    auto it = before.errors.find(what);
    int64_t delta = n - (it == before.errors.end() ? 0 : it->second);
    if (delta) d.errors[what] = delta;
  }
  return d;
}

std::string ErrorsText(const Counters& c) {
  int64_t total = 0;
  std::string by_code;
  for (const auto& [what, n] : c.errors) {
    total += n;
    by_code += fmt::format("{}{}: {}", by_code.empty() ? "" : ", ", what, n);
  }
  return by_code.empty() ? "0" : fmt::format("{} ({})", total, by_code);
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void Member(JsonWriter& w, const char* key, int64_t value) {
  w.Key(key);
  w.Int64(value);
}

void WriteCounters(JsonWriter& w, const Counters& c) {
  w.StartObject();
  Member(w, "connects", c.connects);
  Member(w, "logins", c.logins);
  Member(w, "roomJoins", c.roomJoins);
  Member(w, "answers", c.answers);
  w.Key("errors");
  w.StartObject();
  for (const auto& [what, n] : c.errors) Member(w, what.c_str(), n);
  w.EndObject();
  w.EndObject();
}

// A prefix no earlier run used (the server may hold a previous run's sessions for a while, waiting
// for them to resume): the process and the millisecond the run started.
std::string RunNamePrefix() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return fmt::format("bot{}x{}-", static_cast<long>(::getpid()), static_cast<long long>(ms.count() % 100000000));
}

}  // namespace

int BotsCommand(const std::vector<std::string>& args) {
  namespace cl = command_line;
  int count = 10;
  std::string host = "127.0.0.1";
  int port = 9933;
  std::string actions_text = "0,1,2,3";
  double seconds = 60;
  std::string name_prefix;
  std::string json_file;
  bool unpaced = false;
  bool verbose = false;
  CLI::App app("Runs N scripted test clients in one process against a game server: each connects, logs in as "
               "PREFIX<n> (password \"1\") and plays the action list. Once a second it prints what happened in that "
               "second (connects, logins, room joins, requests answered, errors by code), and the totals at the end. "
               "Exit status: 0 when clients are connected at the end, 1 when none is, 2 for bad arguments.",
               "quen bots");
  app.add_option("--count", count, "clients to run")->capture_default_str()->check(cl::WholeNumber(1, 100000));
  app.add_option("--host", host, "the server's host")->capture_default_str();
  app.add_option("--port", port, "the server's TCP port")->capture_default_str()->check(cl::Port(false));
  app.add_option("--actions", actions_text,
                 "action codes, comma-separated: 0 login, 1 joinSlots, 2 joinSlotsRoom, 3 and 4 spin (the last one "
                 "repeats)")
      ->capture_default_str();
  app.add_option("--seconds", seconds, "seconds of game time to run (60 frames each)")
      ->capture_default_str()
      ->check(cl::Number(0, 86400, true));
  app.add_option("--name-prefix", name_prefix,
                 "the clients' user names are this and their number (default: \"bot\", the process id and the time, "
                 "new each run, so that a rerun does not meet its predecessor's sessions)");
  app.add_option("--json", json_file, "write the final report as JSON to this file");
  app.add_flag("--unpaced", unpaced, "run frames back to back instead of 60 per second of real time");
  app.add_flag("--verbose", verbose, "log every client's connection lines");
  if (int status = cl::Parse(app, args); status != cl::kGoOn) return status;
  std::vector<int32_t> actions;
  try {
    actions = net::ParseActionList(actions_text);
  } catch (const std::exception& e) {
    return cl::BadArgument(app, std::string("--actions: ") + e.what());
  }
  if (name_prefix.empty()) name_prefix = RunNamePrefix();
  if (!verbose) log::SetStderrLevel(log::Level::Warning);

  engine::Runtime runtime;  // the bots' run: its own world and clocks
  engine::Runtime::Scope scope(runtime);
  runtime.config().Set("Engine", "Video", "null");  // bots draw nothing
  engine::DeclareTypes(NetTypes());
  auto& world = engine::World::Get();
  constexpr int kFramesPerSecond = 60;
  world.SetClock(engine::ClockMode::Virtual, 1.0 / kFramesPerSecond);
  net::BotSwarm swarm(count, host, port, actions, name_prefix);
  std::printf("bots: %d client(s) named %s1.. against %s:%d for %g s\n", count, name_prefix.c_str(), host.c_str(), port,
              seconds);

  std::vector<Counters> per_second;
  Counters last;
  auto second_done = [&](int64_t second) {
    Counters now = swarm.Stats().events;
    Counters d = Difference(now, last);
    last = now;
    per_second.push_back(d);
    std::printf("bots t=%llds connects %lld  logins %lld  room joins %lld  answered %lld  errors %s\n",
                static_cast<long long>(second), static_cast<long long>(d.connects), static_cast<long long>(d.logins),
                static_cast<long long>(d.roomJoins), static_cast<long long>(d.answers), ErrorsText(d).c_str());
    std::fflush(stdout);
  };
  const int64_t frames = static_cast<int64_t>(seconds * kFramesPerSecond + 0.5);
  auto next = std::chrono::steady_clock::now();
  for (int64_t f = 1; f <= frames; ++f) {
    world.RunFrame();
    if (f % kFramesPerSecond == 0 || f == frames) second_done((f + kFramesPerSecond - 1) / kFramesPerSecond);
    if (!unpaced) {
      next += std::chrono::microseconds(1000000 / kFramesPerSecond);
      std::this_thread::sleep_until(next);
    }
  }
  net::BotStats s = swarm.Stats();
  std::printf("final t=%gs connected now %d, logged in now %d; in all: connects %lld  logins %lld  room joins %lld  "
              "answered %lld (spins %lld)  errors %s\n",
              seconds, s.connections, s.logins, static_cast<long long>(s.events.connects),
              static_cast<long long>(s.events.logins), static_cast<long long>(s.events.roomJoins),
              static_cast<long long>(s.events.answers), static_cast<long long>(s.spins), ErrorsText(s.events).c_str());
  std::fflush(stdout);

  if (!json_file.empty()) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("host");
    w.String(host.c_str());
    Member(w, "port", port);
    Member(w, "clients", count);
    w.Key("namePrefix");
    w.String(name_prefix.c_str());
    w.Key("seconds");
    w.Double(seconds);
    Member(w, "connectedAtEnd", s.connections);
    Member(w, "loggedInAtEnd", s.logins);
    Member(w, "spins", s.spins);
    w.Key("totals");
    WriteCounters(w, s.events);
    w.Key("perSecond");
    w.StartArray();
    for (const Counters& c : per_second) WriteCounters(w, c);
    w.EndArray();
    w.EndObject();
    std::ofstream out(json_file, std::ios::binary | std::ios::trunc);
    out << buffer.GetString() << "\n";
    if (!out.flush()) {
      std::fprintf(stderr, "quen bots: cannot write %s\n", json_file.c_str());
      return 1;
    }
  }
  return s.connections > 0 ? 0 : 1;
}

}  // namespace quen
