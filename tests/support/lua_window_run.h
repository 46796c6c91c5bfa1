// The current run set up for Lua windows over a folder of its own: the persistent data in
// DIR/data, packed data in DIR/packed, built-in resources in DIR/res, the window types declared
// and the Lua window bridge chosen.
#pragma once

#include <filesystem>

#include "platform/base/config.h"
#include "platform/core/application.h"
#include "platform/core/resources.h"
#include "platform/core/type_table.h"
#include "ui/ui_types.h"

namespace quen::test {

inline void UseLuaWindowsIn(const std::filesystem::path& dir) {
  engine::DeclareTypes(Vornic::UI::WindowTypes());
  engine::Application::SetPersistentDataPath(dir / "data");
  engine::PackedData::SetRoot(dir / "packed");
  engine::BuiltinResources::SetRoot(dir / "res");
  framework::Config::Global().Set("Vornic.UI", "UIModuleBridge", "Vornkit.LuaWindowBridge");
}

}  // namespace quen::test
