// The asset loaders' types.
#pragma once

#include "platform/core/type_table.h"

namespace quen::Vornic {

const engine::TypeTable& AssetsTypes();

struct LoaderModeTag { static const engine::TypeInfo& StaticType(); };
// Sets up, for the run, how scenes' picture references and the resource module's assets load.
void StartAssetLoaders();

}  // namespace quen::Vornic
