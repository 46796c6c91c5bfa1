#include "platform/web/web_types.h"

#include "platform/archive/archive_types.h"
#include "platform/web/web_request.h"

namespace quen::engine {

const TypeTable& WebTypes() {
  static const TypeTable table{"web", {&ArchiveTypes}, {&WebRequest::StaticType}};
  return table;
}

}  // namespace quen::engine
