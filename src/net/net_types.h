// The server client's types, and what the first scene and the command line take from it.
#pragma once

#include <string>
#include <vector>

#include "platform/core/type_table.h"

namespace quen {

const engine::TypeTable& NetTypes();

// The first scene's server clients: GameServiceClient_quen on a scene object "GameServiceClient"
// and ServiceClientForTest_quen on "ServiceClientForTest", both surviving scene changes.
void AddNetClients();

// `quen bots --count N --host H --port P [--actions 0,1,2,3] [--seconds S]`.
int BotsCommand(const std::vector<std::string>& args);

}  // namespace quen
