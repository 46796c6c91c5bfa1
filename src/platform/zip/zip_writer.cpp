#include "platform/zip/zip_writer.h"

#include "platform/core/backend_slot.h"

namespace quen::engine {

ZipBackend& ZipBackend::Current() { return BackendSlot<ZipBackend>::Current("zip"); }
ZipBackend* ZipBackend::Find() { return BackendSlot<ZipBackend>::Find(); }
void ZipBackend::Install(std::shared_ptr<ZipBackend> backend) { BackendSlot<ZipBackend>::Install(std::move(backend)); }

}  // namespace quen::engine
