// Many scripted test clients in one process, each on its own scene object, playing the same
// action list against one server: what `quen bots` and the load benchmark run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/service_client_for_test.h"

namespace quen::net {

struct BotStats {
  int connections = 0;  // connected now, logged in or not
  int logins = 0;       // logged in now
  int64_t spins = 0;    // "spin" answers received
  // Events since the clients were made.
  ServiceClientForTest_quen::Counters events;
};

class BotSwarm {
 public:
  // Makes the clients (named name_prefix + index, password "1") and asks each to connect.
  BotSwarm(int count, const std::string& host, int port, const std::vector<int32_t>& actions,
           const std::string& name_prefix = "bot");
  BotSwarm(const BotSwarm&) = delete;
  BotSwarm& operator=(const BotSwarm&) = delete;

  BotStats Stats() const;
  size_t size() const { return clients_.size(); }

 private:
  std::vector<ServiceClientForTest_quen*> clients_;
};

// "0,1,2,3" as action codes; throws std::invalid_argument naming the bad item.
std::vector<int32_t> ParseActionList(const std::string& text);

}  // namespace quen::net
