// A second, simpler loader that scripts use for plain chunks: no import cache, results discarded.
#pragma once

#include <string>

#include "platform/core/type_info.h"

namespace quen {

struct LoadLuaFiles_quen {
  static const engine::TypeInfo& StaticType();

  // With useDownloadFile: runs <download root>/<path with '.' → '/'>.lua.txt as read (a missing file
  // raises an error naming it). Without: the mapped built-in resource, descrambled; missing or empty
  // runs nothing. Both run under the chunk name "chunk".
  static void load(std::string path, bool useDownloadFile);
};

}  // namespace quen
