// quen demo: the demo app (built beside the executable, under apps/demo), against a development
// game server and a content server that it starts on loopback for the run.
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <tuple>

#include <CLI/CLI.hpp>

#include "platform/base/config.h"
#include "platform/core/runtime.h"
#include "platform/base/log.h"
#include "main/commands.h"
#include "tools/collector/collector.h"
#include "tools/contentserver/content_server.h"
#include "tools/devserver/server.h"
#include "tools/graphdouble/graph_double.h"

namespace quen::cli {

namespace fs = std::filesystem;

namespace {

fs::path ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

}  // namespace

namespace {

int DemoCommand(const Args& args) {
  RunOptions o;
  o.frames = 3600;
  o.real_clock = true;  // the servers answer in real time
  std::string app_dir = (ExecutableDir() / "apps" / "demo").string();
  bool offline = false;
  std::string json_file;
  CLI::App app("Runs the demo app headless against a game server, a content server, a Graph double and an "
               "analytics collector started on loopback: configuration and skin downloads, the login window, a "
               "click into the lobby with the player's picture, login, a slot room with its music, a drag of the "
               "game list and a long press on spin for three auto-spins (a skeleton, sparks and a coin shower on "
               "the win); a chip pack bought in the shop, a "
               "rewarded video, a reminder; a Facebook login, the player's name and friends, a login, a purchase "
               "and a level-up reported; the log folder zipped at exit. Writes a PNG of each window as it opens, "
               "and of the last frame, into demo-shots/ beside the built apps folder.",
               "quen demo");
  app.add_option("--app", app_dir, "the built demo app folder")->capture_default_str();
  app.add_flag("--offline", offline, "start no servers (the scripts then skip the online steps)");
  app.add_option("--json", json_file,
                 "write what the run did (as quen run --json) and what the servers saw (requests answered, events "
                 "taken; the game server's logins, room joins, requests by command and each player's chips) as JSON "
                 "to this file");
  AddRunOptions(app, o, true);
  if (int status = Parse(app, args); status >= 0) return status;
  if (o.data.empty()) o.data = (fs::path(app_dir).parent_path() / "demo-data").string();
  // A picture of each window as it opens, and of the last frame, beside the build's apps folder.
  fs::path shots = fs::absolute(app_dir).parent_path().parent_path() / "demo-shots";
  if (o.screenshot_dir.empty()) o.screenshot_dir = shots.string();
  if (o.screenshot.empty()) o.screenshot = (shots / "final.png").string();

  std::unique_ptr<devserver::DevServer> game;
  std::unique_ptr<contentserver::ContentServer> content;
  std::unique_ptr<graphdouble::GraphDouble> graph;
  std::unique_ptr<collector::Collector> analytics;
  engine::Runtime runtime;  // made first: the servers' addresses go into its settings
  auto& config = runtime.config();
  if (!offline) {
    try {
      devserver::ServerConfig server = devserver::LoadConfig(fs::path(app_dir) / "Server" / "casino.json");
      server.tcp_port = 0;
      server.websocket = false;
      game = std::make_unique<devserver::DevServer>(std::move(server));
      game->Start();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quen demo: the game server did not start: %s\n", e.what());
      return 1;
    }
    content = std::make_unique<contentserver::ContentServer>(fs::path(app_dir) / "Content");
    if (!content->Start(0)) {
      std::fprintf(stderr, "quen demo: the content server did not start\n");
      return 1;
    }
    std::string base = content->url();  // ends with '/'
    base.pop_back();
    config.Set("Quen.Net", "ConfigServer", base);
    config.Set("Quen.Net", "ResourceServer", base);
    config.Set("Demo", "PackageServer", content->url() + "resource/");
    config.Set("Demo", "GameServerHost", "127.0.0.1");
    config.Set("Demo", "GameServerPort", std::to_string(game->TcpPort()));
    log::Infof("quen demo: game server on 127.0.0.1:{}, content server at {}", game->TcpPort(), content->url());

    // Facebook and analytics go to doubles on loopback; the login dialog is answered by the settings.
    const std::string token = "EAADemoPlayerToken0001";
    graph = std::make_unique<graphdouble::GraphDouble>();
    graph->AddDemoPlayer(token);
    analytics = std::make_unique<collector::Collector>();
    if (!graph->Start(0) || !analytics->Start(0)) {
      std::fprintf(stderr, "quen demo: the Graph double or the analytics collector did not start\n");
      return 1;
    }
    for (auto [section, key, value] : std::initializer_list<std::tuple<const char*, const char*, std::string>>{
             {"Engine", "Facebook", "graph"},
             {"Facebook", "AppId", graph->app_id()},
             {"Facebook", "ClientToken", "demo-client-token"},
             {"Facebook", "GraphUrl", graph->url()},
             {"Facebook", "LoginOutcome", "allow"},
             {"Facebook", "LoginToken", token},
             {"Engine", "Analytics", "http"},
             {"Analytics", "FirebaseUrl", analytics->url()},
             {"Analytics", "FirebaseAppId", "1:1234567890:android:0123456789abcdef"},
             {"Analytics", "FirebaseApiSecret", "demo-api-secret"},
             {"Analytics", "AppsFlyerUrl", analytics->url()},
             {"AppsFlyer", "DevKey", "demo-dev-key"},
             {"AppsFlyer", "AppId", "com.quen.casino"}})
      config.Set(section, key, value);
    log::Infof("quen demo: Graph double at {}, analytics collector at {}", graph->url(), analytics->url());
  }
  RunObserved run;
  int status = RunApp(runtime, app_dir, o, &run);
  // What the servers saw, for the log and for --json (-1: that server was not started).
  const int64_t content_requests = content ? static_cast<int64_t>(content->TotalRequests()) : -1;
  const int64_t graph_requests = graph ? static_cast<int64_t>(graph->Requests().size()) : -1;
  const int64_t app_events = graph ? static_cast<int64_t>(graph->AppEvents().size()) : -1;
  const int64_t firebase_events = analytics ? static_cast<int64_t>(analytics->FirebaseEvents().size()) : -1;
  const int64_t appsflyer_events = analytics ? static_cast<int64_t>(analytics->AppsFlyerEvents().size()) : -1;
  if (content) {
    log::Infof("quen demo: the content server answered {} request(s)", content_requests);
    content->Stop();
  }
  devserver::DevServer::Observed played;
  if (game) {
    game->Stop();
    played = game->Seen();
  }
  if (graph) {
    log::Infof("quen demo: the Graph double answered {} request(s) and took {} app event(s)", graph_requests,
               app_events);
    graph->Stop();
  }
  if (analytics) {
    log::Infof("quen demo: the analytics collector took {} Firebase and {} AppsFlyer event(s)", firebase_events,
               appsflyer_events);
    analytics->Stop();
  }
  if (!json_file.empty()) {
    auto text = [](JsonWriter& w, const std::string& s) { w.String(s.c_str(), static_cast<rapidjson::SizeType>(s.size())); };
    bool written = WriteRunReport(json_file, "demo", status, run, [&](JsonWriter& w) {
      for (auto [key, value] : std::initializer_list<std::pair<const char*, int64_t>>{
               {"contentRequests", content_requests},
               {"graphRequests", graph_requests},
               {"graphAppEvents", app_events},
               {"firebaseEvents", firebase_events},
               {"appsFlyerEvents", appsflyer_events}}) {
        w.Key(key);
        w.Int64(value);
      }
      // The game server's side: who logged in, the rooms joined, the requests by command and
      // each player's chips as the server last told them (the "cp" user variable).
      for (auto [key, names] : {std::pair{"gameLogins", &played.logins}, std::pair{"gameRoomJoins", &played.room_joins}}) {
        w.Key(key);
        w.StartArray();
        for (const auto& name : *names) text(w, name);
        w.EndArray();
      }
      w.Key("gameRequests");
      w.StartObject();
      for (const auto& [cmd, n] : played.requests) {
        text(w, cmd);
        w.Uint64(n);
      }
      w.EndObject();
      w.Key("gameChips");
      w.StartObject();
      for (const auto& [user, numbers] : played.user_numbers) {
        auto chips = numbers.find("cp");
        if (chips == numbers.end()) continue;
        text(w, user);
        w.Int64(static_cast<int64_t>(chips->second));
      }
      w.EndObject();
    });
    if (!written) return status != 0 ? status : 1;
  }
  return status;
}

const CommandRegistrar kDemo({"demo", "run the demo app", DemoCommand});

}  // namespace

}  // namespace quen::cli
