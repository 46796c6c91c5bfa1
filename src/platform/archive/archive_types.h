// The asset-archive library's types: archives and the text and template assets they hold.
#pragma once

#include "platform/core/type_table.h"

namespace quen::engine {

const TypeTable& ArchiveTypes();

}  // namespace quen::engine
