#include "platform/ads/ad_network.h"

#include <stdexcept>

#include "platform/core/runtime.h"

namespace quen::engine::ads {
namespace {

struct AdNetworkSlot {
  std::shared_ptr<AdNetwork> network;
};

}  // namespace

void AdNetwork::AddListener(AdListener* listener) {
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void AdNetwork::RemoveListener(AdListener* listener) { std::erase(listeners_, listener); }

AdNetwork* AdNetwork::Find() {
  Runtime* run = Runtime::CurrentOrNull();
  auto* slot = run ? run->FindService<AdNetworkSlot>() : nullptr;
  return slot ? slot->network.get() : nullptr;
}

AdNetwork& AdNetwork::Current() {
  if (AdNetwork* n = Find()) return *n;
  throw std::logic_error("this run has no ad network (its start-up declares the backends' types)");
}

void AdNetwork::Install(std::shared_ptr<AdNetwork> network) {
  Runtime::Current().Service<AdNetworkSlot>().network = std::move(network);
}

}  // namespace quen::engine::ads
