// The dev server configuration the benchmarks run against: TCP only, the sample casino extension.
#pragma once

#include <string>

#include "tools/devserver/server.h"

namespace quen::bench {

inline devserver::ServerConfig CasinoServerConfig(size_t max_clients = 100) {
  devserver::ServerConfig config;
  config.tcp_port = 0;
  config.websocket = false;
  config.max_clients = max_clients;
  config.idle_timeout_seconds = 0;
  devserver::ZoneConfig zone;
  zone.name = "casino";
  zone.extension = std::string(QUEN_SOURCE_DIR) + "/tools/devserver/zones/casino.lua";
  config.zones.push_back(zone);
  return config;
}

}  // namespace quen::bench
