// The engine core's types, for start-up and tests: the object model, the value types and the
// static classes of the application facts.
#pragma once

#include "platform/core/type_table.h"

namespace quen::engine {

const TypeTable& CoreTypes();

// The static classes scripts see under CS.Engine and CS.Vornic.
struct TimeTag { static const TypeInfo& StaticType(); };
struct ApplicationTag { static const TypeInfo& StaticType(); };
struct ScreenTag { static const TypeInfo& StaticType(); };
struct InputTag { static const TypeInfo& StaticType(); };
struct KeyCodeTag { static const TypeInfo& StaticType(); };
struct PrefsTag { static const TypeInfo& StaticType(); };
struct ReachabilityTag { static const TypeInfo& StaticType(); };
struct SettingsTag { static const TypeInfo& StaticType(); };

}  // namespace quen::engine
