// The window module's types: windows, their controllers and states, and Lua windows.
#pragma once

#include "platform/core/type_table.h"

namespace quen::Vornic::UI {

const engine::TypeTable& WindowTypes();

}  // namespace quen::Vornic::UI

namespace quen::Vornkit {
// Makes the Lua window bridge known by its names.
void StartLuaWindows();
}  // namespace quen::Vornkit
