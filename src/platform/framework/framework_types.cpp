#include "platform/framework/framework_types.h"

#include "platform/archive/archive_types.h"
#include "platform/framework/loader.h"

namespace quen::Vornic {

const engine::TypeTable& FrameworkTypes() {
  static const engine::TypeTable table{
      "framework",
      {&engine::ArchiveTypes},
      {&ResourceHost::StaticType, &ResourceLoader::StaticType, &ResourceModule::StaticType, &ArchiveLoader::StaticType,
       &StaticAssetLoader::StaticType},
  };
  return table;
}

}  // namespace quen::Vornic
