// The tween layer's types: tweens and sequences, the easing curves, loop types and rotate modes,
// and the static class scripts make tweens with.
#pragma once

#include "platform/core/type_table.h"

namespace quen::engine::tween {

const TypeTable& TweenTypes();

struct EaseTag { static const TypeInfo& StaticType(); };
struct LoopTypeTag { static const TypeInfo& StaticType(); };
struct RotateModeTag { static const TypeInfo& StaticType(); };
struct TweensTag { static const TypeInfo& StaticType(); };

}  // namespace quen::engine::tween
