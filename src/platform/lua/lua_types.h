// The Lua binding's own types: the wait requests and task handles of Lua coroutines.
#pragma once

#include "platform/core/type_table.h"

namespace quen::lua {

const engine::TypeTable& LuaTypes();

struct RealtimeTag { static const engine::TypeInfo& StaticType(); };
struct SecondsTag { static const engine::TypeInfo& StaticType(); };
struct EndOfFrameTag { static const engine::TypeInfo& StaticType(); };
struct CoroutineTag { static const engine::TypeInfo& StaticType(); };

}  // namespace quen::lua
