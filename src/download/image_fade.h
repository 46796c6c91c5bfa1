// The fade-in of web pictures: the graphic's alpha from what it is now to 1 over `seconds` of
// scaled time.
//
// SEAM: this belongs to the tween layer (a fade of the graphic's alpha, as its fades run). Until
// that layer is in the build, it is a small fade of our own, run as a task of `host`; swap the
// body of FadeInImage for the tween layer's fade and drop the task.
#pragma once

#include "platform/core/object.h"
#include "platform/ui/ui_components.h"

namespace quen {

inline constexpr float kWebImageFadeSeconds = 0.3f;

void FadeInImage(engine::Behaviour& host, engine::UI::Graphic& graphic, float seconds = kWebImageFadeSeconds);

}  // namespace quen
