#include <csignal>
#include <iostream>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "platform/base/command_line.h"
#include "platform/base/log.h"
#include "tools/devserver/server.h"

namespace quen::devserver {

int RunCommand(const std::vector<std::string>& args) {
  namespace cl = command_line;
  CLI::App app{"Runs a SmartFoxServer 2X-protocol game server for development and tests, until interrupted. "
               "Options given here override the configuration file's.",
               "quen devserver"};
  std::string config_file;
  std::string host;
  int tcp_port = -1, ws_port = -1, idle = -1;
  long long max_clients = -1, max_packet = -1, max_queue = -1;
  double handshake = -1;
  bool no_websocket = false, websocket = false;
  app.add_option("--config", config_file, "JSON configuration (zones, rooms, extensions, limits)")->check(cl::ExistingFile());
  app.add_option("--host", host, "address to listen on (default from the file, else 127.0.0.1)");
  app.add_option("--tcp-port", tcp_port, "TCP port; 0 picks a free one (default from the file, else 9933)")->check(cl::Port(true));
  auto* ws_port_opt = app.add_option("--ws-port", ws_port, "WebSocket port; 0 picks a free one (default from the file, else 8080)")->check(cl::Port(true));
  auto* ws_on = app.add_flag("--websocket", websocket, "serve WebSocket too, whatever the file says (so does --ws-port)");
  app.add_flag("--no-websocket", no_websocket, "serve TCP only, no WebSocket")->excludes(ws_on)->excludes(ws_port_opt);
  app.add_option("--max-clients", max_clients, "connections served at once")->check(cl::WholeNumber(1, 1000000));
  app.add_option("--max-packet-size", max_packet, "largest packet accepted, in bytes")->check(cl::WholeNumber(64, 64LL << 20));
  app.add_option("--max-outgoing-queue", max_queue, "bytes queued for one client before it is dropped as not reading")->check(cl::WholeNumber(4096, 1LL << 32));
  app.add_option("--handshake-timeout", handshake, "seconds a new connection may take to send its handshake; 0 never")->check(cl::Number(0, 3600));
  app.add_option("--idle-timeout", idle, "seconds without a packet before a client is dropped; 0 never")->check(cl::WholeNumber(0, 86400));

  if (int status = cl::Parse(app, args); status != cl::kGoOn) return status;

  ServerConfig config;
  try {
    if (!config_file.empty()) {
      config = LoadConfig(config_file);
    } else {
      ZoneConfig zone;
      zone.name = "casino";
      RoomConfig lobby;
      lobby.name = "Lobby";
      zone.rooms.push_back(lobby);
      config.zones.push_back(zone);
    }
  } catch (const std::exception& e) {
    std::cerr << "quen devserver: " << e.what() << "\n";
    return 2;
  }
  if (!host.empty()) config.host = host;
  if (tcp_port >= 0) config.tcp_port = static_cast<uint16_t>(tcp_port);
  if (ws_port >= 0) config.ws_port = static_cast<uint16_t>(ws_port);
  if (websocket || ws_port >= 0) config.websocket = true;
  if (no_websocket) config.websocket = false;
  if (max_clients > 0) config.max_clients = static_cast<size_t>(max_clients);
  if (max_packet > 0) config.max_packet_size = static_cast<size_t>(max_packet);
  if (idle >= 0) config.idle_timeout_seconds = idle;
  if (handshake >= 0) config.handshake_timeout_seconds = handshake;
  if (max_queue > 0) config.max_outgoing_queue_bytes = static_cast<size_t>(max_queue);

  try {
    DevServer server(std::move(config));
    server.Start();
    std::cout << "devserver tcp " << server.TcpPort();
    if (server.WsPort()) std::cout << " ws " << server.WsPort();
    std::cout << std::endl;
    boost::asio::io_context signals_io;
    boost::asio::signal_set signals(signals_io, SIGINT, SIGTERM);
    signals.async_wait([](const boost::system::error_code&, int signal) {
      quen::log::Infof("[devserver] signal {}: shutting down", signal);
    });
    signals_io.run();
    server.Stop();
  } catch (const std::exception& e) {
    std::cerr << "quen devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quen::devserver
