// Feeds arbitrary bytes to the manifest and downloading-list readers. Every failure must be a
// RecordError; whatever reads must write back to JSON that reads again to the same record, and the
// linear comparison rule must agree with the plain walk on it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "download/download_records.h"

using namespace quen::download;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    DownloadManifestModel_quen m = DownloadManifestModel_quen::FromJson(text);
    std::string json = m.ToJson();
    if (DownloadManifestModel_quen::FromJson(json).ToJson() != json) std::abort();
    ManifestJsonWriter writer;
    writer.Prepare(m);
    for (size_t i = 0; i < m.assets.size(); i += 2) m.assets[i]->isCompleted = !m.assets[i]->isCompleted;
    if (writer.Write(m) != m.ToJson()) std::abort();
    DownloadManifestModel_quen completed = m.Clone();
    for (auto& a : completed.assets) a->isCompleted = true;
    DownloadManifestModel_quen fresh = m.Clone(), walked = m.Clone();
    ApplyCompleted(fresh, completed);
    ApplyCompletedByWalk(walked, completed);
    if (fresh.ToJson() != walked.ToJson()) std::abort();
    for (auto& a : m.assets) (void)IsContainedRelativePath(a->path);
  } catch (const RecordError&) {
  }
  try {
    DownloadingListModel list = DownloadingListModel::FromJson(text);
    std::string json = list.ToJson();
    if (DownloadingListModel::FromJson(json).ToJson() != json) std::abort();
  } catch (const RecordError&) {
  }
  return 0;
}
