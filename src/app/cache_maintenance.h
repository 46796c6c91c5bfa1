// Removal of downloaded content the scripts no longer want (GameUtil_quen.DeleteDownloadGameRes,
// DeletePromotionCache, DeleteEventCache, DeleteSlotSkinCache): table games, promotion archives
// no longer promoted, finished events, and slot skins not entered for more than 90 days.
//
// Every removal stays inside the persistent data folder: a name from the scripts (an event or a
// kept promotion) that is empty, ".", "..", or holds a path separator or NUL deletes nothing and
// logs an error naming it; a path whose folders lead out of the data folder through a symbolic
// link is not touched, and a symbolic link that is itself removed goes as a link, never its target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quen::cache {

// The age after which a slot skin not entered is removed: more than this many whole days.
inline constexpr int64_t kSlotSkinDays = 90;

// Whether a script-given name can stand for one entry of a folder (see above).
bool IsPlainName(std::string_view name);

// Removes `relative` (a path under the persistent data folder, "/"-separated, no "." or "..")
// when it exists: a folder with everything in it, a file, or a link as a link. Refuses (error
// logged) a path whose existing folders lead out of the data folder. True when something went.
bool RemoveUnderData(std::string_view relative);

// The framework's ending of an archived object template: ".prefab" and the setting
// "Vornic"/"AssetBundleExt".
std::string ArchivedTemplateEnding();

}  // namespace quen::cache
