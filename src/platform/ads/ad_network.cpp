#include "platform/ads/ad_network.h"

#include "platform/core/run_backend.h"

namespace quen::engine::ads {

void AdNetwork::AddListener(AdListener* listener) {
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void AdNetwork::RemoveListener(AdListener* listener) { std::erase(listeners_, listener); }

AdNetwork* AdNetwork::Find() { return RunBackend<AdNetwork>::Find(); }
AdNetwork& AdNetwork::Current() { return RunBackend<AdNetwork>::Current("ad network"); }
void AdNetwork::Install(std::shared_ptr<AdNetwork> network) { RunBackend<AdNetwork>::Install(std::move(network)); }

}  // namespace quen::engine::ads
