// The log-file manager's types, and the first scene's object that carries it.
#pragma once

#include "platform/core/type_table.h"

namespace quen {

const engine::TypeTable& LogFileTypes();
void CreateLogFileObjects();

}  // namespace quen
