// `quen doubles [--graph-port P] [--collector-port P] [--token T]`: the Graph double (with the
// demo's player, whose access token is T) and the analytics collector, until interrupted. Point
// a run at them with --set Facebook.GraphUrl=... --set Analytics.FirebaseUrl=... and so on.
#include <csignal>
#include <cstdio>
#include <thread>

#include <CLI/CLI.hpp>

#include "main/commands.h"
#include "tools/collector/collector.h"
#include "tools/graphdouble/graph_double.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

int DoublesCommand(const quen::cli::Args& args) {
  int graph_port = 0, collector_port = 0;
  std::string token = "EAADemoPlayerToken0001";
  CLI::App app("Serves the Graph double and the analytics collector on loopback until interrupted.", "quen doubles");
  app.add_option("--graph-port", graph_port, "the Graph double's port (0 picks a free one)");
  app.add_option("--collector-port", collector_port, "the collector's port (0 picks a free one)");
  app.add_option("--token", token, "the demo player's access token");
  if (int status = quen::cli::Parse(app, args); status >= 0) return status;
  quen::graphdouble::GraphDouble graph;
  graph.AddDemoPlayer(token);
  quen::collector::Collector collector;
  if (!graph.Start(graph_port) || !collector.Start(collector_port)) {
    std::fprintf(stderr, "quen doubles: cannot listen on the ports asked for\n");
    return 1;
  }
  std::printf("Graph double at %s (app %s), analytics collector at %s\n", graph.url().c_str(), graph.app_id().c_str(),
              collector.url().c_str());
  std::fflush(stdout);
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  collector.Stop();
  graph.Stop();
  return 0;
}

const quen::cli::CommandRegistrar kDoubles({"doubles", "serve the Graph double and the analytics collector",
                                            DoublesCommand});

}  // namespace
