#include "services/logfiles/logfiles_types.h"

#include "platform/web/web_types.h"
#include "services/logfiles/log_file_mng.h"

namespace quen {

const engine::TypeTable& LogFileTypes() {
  static const engine::TypeTable table{"services-logfiles", {&engine::WebTypes}, {&LogFileMng::StaticType}};
  return table;
}

}  // namespace quen
