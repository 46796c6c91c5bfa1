// The engine UI library's types: canvases, graphics and controls, the event system.
#pragma once

#include "platform/core/type_table.h"

namespace quen::engine::UI {

const TypeTable& UITypes();

struct TextAnchorTag { static const TypeInfo& StaticType(); };
struct HorizontalWrapModeTag { static const TypeInfo& StaticType(); };
struct VerticalWrapModeTag { static const TypeInfo& StaticType(); };
struct FontStyleTag { static const TypeInfo& StaticType(); };
struct ImageTypeTag { static const TypeInfo& StaticType(); };
struct FillMethodTag { static const TypeInfo& StaticType(); };
struct ScaleModeTag { static const TypeInfo& StaticType(); };
struct ScreenMatchModeTag { static const TypeInfo& StaticType(); };

}  // namespace quen::engine::UI
