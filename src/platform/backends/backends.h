// Which backend of each platform kind a run uses, chosen from the framework settings when the run
// declares this table:
//   [Engine] Audio = sdl | null   sdl: the real output device (null when there is none);
//                                 null (the default): exact state, no device
//   [Engine] Video = window | offscreen | null
//                                 window: a desktop window (offscreen when none opens);
//                                 offscreen (the default): the software renderer in memory;
//                                 null: no pixels (picture sizes from their headers)
//   [Engine] Width, Height        the screen (the window's first size), in pixels
//   [Engine] Store = sim          the simulated Google Play store (platform/store/sim)
//   [Engine] Ads = sim            the simulated mediation network (platform/ads/sim)
//   [Engine] Notifications = desktop | log
//                                 desktop (the default): the desktop's notification service
//                                 over D-Bus when a session bus is there, else the log
//                                 log: always the log
// An unknown name is logged as an error and the run takes the default.
//   [Engine] Facebook = graph | null
//                                 graph: the Graph API at [Facebook] GraphUrl, dialogs as scene UI;
//                                 null (the default): no Facebook, the SDK never initialises
//   [Engine] Analytics = file | http
//                                 file (the default): events as JSON lines in [Analytics] File
//                                 (Analytics/events.jsonl under the persistent data folder);
//                                 http: GA4 Measurement Protocol and AppsFlyer server-to-server,
//                                 at [Analytics] FirebaseUrl and AppsFlyerUrl
//   [Engine] Zip = libzip         the zip writer (the only one)
#pragma once

#include <string>

#include "platform/core/type_table.h"

namespace quen::engine {

const TypeTable& BackendsTypes();

// Chooses and installs the run's backends (what the table's start does).
void StartBackends();

}  // namespace quen::engine
