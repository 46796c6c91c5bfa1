// Builds: the core's own headers are on its include path.
#include "platform/core/object.h"

int SameLayerProbe() { return quen::engine::Object::StaticType().Name().size() > 0 ? 0 : 1; }
