// Opening an archive from untrusted bytes, then reading every asset in it: errors are fine,
// crashes, leaks and reads outside the buffer are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/archive/archive_types.h"
#include "platform/archive/asset_archive.h"
#include "platform/core/runtime.h"
#include "platform/base/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quen::engine::Runtime runtime;  // archives decode into the run's caches
  static bool quiet = [] {
    quen::log::SetStderrEnabled(false);
    quen::engine::DeclareTypes(quen::engine::ArchiveTypes());
    return true;
  }();
  (void)quiet;
  try {
    auto archive = quen::engine::AssetArchive::LoadFromMemory(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
    for (const auto& name : archive->GetAllAssetNames()) archive->LoadAsset(name);
    archive->Unload(true);
  } catch (const quen::engine::ArchiveError&) {
  }
  return 0;
}
