#include "download/image_fade.h"

#include "platform/tween/tween.h"

namespace quen {

void FadeInImage(engine::UI::Graphic& graphic, float seconds) {
  if (seconds <= 0) {
    graphic.color.a = 1;
    return;
  }
  engine::tween::Fade(&graphic, 1, seconds);
}

}  // namespace quen
