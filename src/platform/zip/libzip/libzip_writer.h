// Zip archives written with libzip: entries are deflated at the level set, and the archive is
// written out when it is closed (libzip writes to a temporary file beside the target and renames
// it into place, so a failed close leaves no half archive).
#pragma once

#include "platform/zip/zip_writer.h"

namespace quen::engine {

class LibzipBackend final : public ZipBackend {
 public:
  std::string_view name() const override { return "libzip"; }
  std::unique_ptr<ZipWriter> NewWriter() override;
};

}  // namespace quen::engine
