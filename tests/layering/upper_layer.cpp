// Must not build: the engine core does not see the Lua binding, which stands above it.
#include "platform/lua/env.h"

int UpperLayerProbe() { return 0; }
