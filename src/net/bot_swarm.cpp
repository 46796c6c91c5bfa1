#include "net/bot_swarm.h"

#include <fmt/format.h>

#include <stdexcept>

#include "net/proto/common_reflection.h"
#include "platform/core/object.h"

namespace quen::net {

namespace {

// The five parameter entries of the actions: login, "joinSlots", "joinSlotsRoom", and two spins
// betting 100 (a CommonInteger).
std::shared_ptr<ServiceClientForTest_quen::SFSObjectList> ActionParameters() {
  auto list = std::make_shared<ServiceClientForTest_quen::SFSObjectList>();
  CommonInteger bet;
  bet.set_value(100);
  std::string bytes = Encode(bet);
  for (int i = 0; i < 5; ++i) {
    auto o = std::make_shared<SFSObject>();
    if (i >= 3) o->data->PutByteArray("m", sfs::Bytes(bytes.begin(), bytes.end()));
    list->push_back(std::move(o));
  }
  return list;
}

}  // namespace

BotSwarm::BotSwarm(int count, const std::string& host, int port, const std::vector<int32_t>& actions,
                   const std::string& name_prefix) {
  clients_.reserve(count);
  for (int i = 0; i < count; ++i) {
    std::string name = name_prefix + std::to_string(i + 1);
    auto* c = engine::GameObject::Create(name)->AddComponent<ServiceClientForTest_quen>();
    c->testIndex = i + 1;
    c->testUserName = name;
    c->SetTestSFSObject(ActionParameters());
    c->SetActionList(std::make_shared<ServiceClientForTest_quen::ActionList>(actions));
    c->ConnectToServer(0, host, port, false);
    clients_.push_back(c);
  }
}

BotStats BotSwarm::Stats() const {
  BotStats s;
  for (const auto* c : clients_) {
    NetStatus status = c->GetNetStatus();
    s.connections += status == NetStatus::IsConnected || status == NetStatus::IsLogined;
    s.logins += status == NetStatus::IsLogined;
    s.spins += c->spinCount;
    const auto& k = c->counters;
    s.events.connects += k.connects;
    s.events.logins += k.logins;
    s.events.roomJoins += k.roomJoins;
    s.events.answers += k.answers;
    for (const auto& [what, n] : k.errors) s.events.errors[what] += n;
  }
  return s;
}

std::vector<int32_t> ParseActionList(const std::string& text) {
  std::vector<int32_t> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    size_t used = 0;
    int value = -1;
    try {
      value = std::stoi(item, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != item.size() || item.empty() || value < 0 || value > 4)
      throw std::invalid_argument(fmt::format("action \"{}\" at position {} is not one of 0 to 4", item, out.size() + 1));
    out.push_back(value);
    start = end + 1;
  }
  return out;
}

}  // namespace quen::net
