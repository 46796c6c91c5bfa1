#include "platform/archive/archive_types.h"

#include "platform/archive/asset_archive.h"
#include "platform/audio/audio_types.h"
#include "platform/backends/backends.h"
#include "platform/graphics/graphics_types.h"

namespace quen::engine {

const TypeTable& ArchiveTypes() {
  static const TypeTable table{"archive",
                               {&BackendsTypes, &GraphicsTypes, &AudioTypes},
                               {&TextAsset::StaticType, &PrefabAsset::StaticType, &AssetArchive::StaticType}};
  return table;
}

}  // namespace quen::engine
