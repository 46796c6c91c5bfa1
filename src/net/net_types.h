// The server client's script-visible types, declared before a first scene loads.
#pragma once

#include <string>
#include <vector>

namespace quen {

void RegisterNetTypes();

// The first scene's server clients: registers the types and puts GameServiceClient_quen on a
// scene object "GameServiceClient" and ServiceClientForTest_quen on "ServiceClientForTest",
// both surviving scene changes.
void AddNetClients();

// `quen bots --count N --host H --port P [--actions 0,1,2,3] [--seconds S]`.
int BotsCommand(const std::vector<std::string>& args);

}  // namespace quen
