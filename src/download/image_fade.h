// The fade-in of web pictures: the graphic's alpha from what it is now to 1, by the tween layer
// (on its time scale; the tween ends quietly when the graphic goes first).
#pragma once

#include "platform/ui/ui_components.h"

namespace quen {

inline constexpr float kWebImageFadeSeconds = 0.3f;

void FadeInImage(engine::UI::Graphic& graphic, float seconds = kWebImageFadeSeconds);

}  // namespace quen
