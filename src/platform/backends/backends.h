// Which backend of each platform kind a run uses, chosen from the framework settings when the run
// declares this table:
//   [Engine] Audio = sdl | null   sdl: the real output device (null when there is none);
//                                 null (the default): exact state, no device
//   [Engine] Video = window | offscreen | null
//                                 window: a desktop window (offscreen when none opens);
//                                 offscreen (the default): the software renderer in memory;
//                                 null: no pixels (picture sizes from their headers)
//   [Engine] Width, Height        the screen (the window's first size), in pixels
#pragma once

#include <string>

#include "platform/core/type_table.h"

namespace quen::engine {

const TypeTable& BackendsTypes();

// Chooses and installs the run's backends (what the table's start does).
void StartBackends();

}  // namespace quen::engine
