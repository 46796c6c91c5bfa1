#include "app/cache_maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/script_utils.h"
#include "platform/base/config.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/prefs.h"

namespace quen {

namespace fs = std::filesystem;

namespace cache {
namespace {

constexpr std::string_view kFileDeleted = " 删除文件： ";
constexpr std::string_view kFolderDeleted = " 删除文件夹： ";

std::string DataPath() { return engine::Application::persistentDataPath(); }

// The data folder with its own links resolved: what every removal must stay under.
std::optional<fs::path> DataBase() {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(engine::Application::PersistentDataFolder(), ec);
  if (ec || !fs::is_directory(base, ec)) return std::nullopt;
  return base;
}

bool Within(const fs::path& path, const fs::path& base) {
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return b == base.end();
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, const std::error_code& ec) {
  throw std::runtime_error("[DeleteFileCache] cannot " + what + " " + path + ": " + ec.message());
}

// `relative` ("/Game/x") joined to the data folder.
fs::path UnderData(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  return fs::path(DataPath()) / fs::path(relative);
}

// The folder at `relative` under the data folder, when it is one and its path stays inside.
std::optional<fs::path> FolderUnderData(std::string_view relative) {
  std::optional<fs::path> base = DataBase();
  if (!base) return std::nullopt;
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(UnderData(relative), ec);
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  if (!Within(folder, *base)) {
    log::Errorf("[DeleteFileCache] left alone: {}{} leads out of the persistent data folder through a symbolic link",
                DataPath(), relative);
    return std::nullopt;
  }
  return folder;
}

struct Entry {
  std::string name;
  bool folder;  // a real folder (a link to one counts as a file: it goes as a link)
};

// The entries directly in a folder, by name.
std::vector<Entry> EntriesOf(const fs::path& folder) {
  std::vector<Entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) Fail("read", folder.string(), ec);
  for (const fs::directory_entry& e : it) {
    fs::file_status st = e.symlink_status(ec);
    if (ec) Fail("read", e.path().string(), ec);
    out.push_back({e.path().filename().string(), fs::is_directory(st)});
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

std::string LocalTimeText(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
  return text;
}

// Creation (birth, where the file system records it; else last status change), last write and
// last access times of a file, in seconds.
struct FileTimes {
  int64_t created = 0, written = 0, accessed = 0;
};
FileTimes TimesOf(const fs::path& file) {
  FileTimes out;
  struct statx sx {};
  if (statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME | STATX_MTIME | STATX_ATIME, &sx) == 0) {
    out.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
    out.written = sx.stx_mtime.tv_sec;
    out.accessed = sx.stx_atime.tv_sec;
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Removes and logs with the operation's line: `folder` picks "删除文件夹" over "删除文件".
void RemoveLogged(std::string_view op, std::string_view relative, bool folder, std::string_view shown) {
  if (RemoveUnderData(relative))
    log::Info("[DeleteFileCache] " + std::string(op) + std::string(folder ? kFolderDeleted : kFileDeleted) + std::string(shown));
}
void RemoveLogged(std::string_view op, const std::string& relative, bool folder) {
  RemoveLogged(op, relative, folder, DataPath() + relative);
}

int64_t UnixNow() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool RemoveUnderData(std::string_view relative) {
  const fs::path target = UnderData(relative);
  if (target == fs::path(DataPath())) return false;
  std::optional<fs::path> base = DataBase();
  if (!base) return false;
  std::error_code ec;
  fs::file_status st = fs::symlink_status(target, ec);
  if (ec || !fs::exists(st)) return false;
  fs::path parent = fs::weakly_canonical(target.parent_path(), ec);
  if (ec || !Within(parent, *base)) {
    log::Errorf("[DeleteFileCache] left alone: {} leads out of the persistent data folder through a symbolic link",
                target.string());
    return false;
  }
  // remove_all takes a link as a link and never walks into one.
  fs::remove_all(parent / target.filename(), ec);
  if (ec) Fail("delete", target.string(), ec);
  return true;
}

std::string ArchivedTemplateEnding() {
  return ".prefab" + framework::Config::Global().GetString("Vornic", "AssetBundleExt", "");
}

}  // namespace cache

// ---------------------------------------------------------------- the four operations

void GameUtil_quen::DeleteDownloadGameRes() {
  static constexpr std::string_view kFolders[] = {
      "/Game/Blackjack",           "/Game/Roulette",          "/Game/Baccarat",
      "/Lua/UI/Blackjack",         "/Lua/UI/BlackjackGameScene", "/Lua/UI/BlackjackSmallHall",
      "/Lua/UI/Roulette",          "/Lua/UI/RouletteScene",   "/Lua/UI/RouletteSmallHall",
      "/Lua/UI/Baccarat",          "/Lua/UI/BaccaratLoadingView", "/Lua/UI/BaccaratRoadMapView",
      "/Lua/UI/BaccaratScene",     "/Lua/UI/BaccaratSmallHall", "/Resources/Blackjack",
      "/Resources/Roulette",       "/Resources/Baccarat",
  };
  static constexpr std::string_view kWindows[] = {
      "blackjackgamescene", "blackjackgameview", "blackjackhelpview", "blackjacksetbetview", "blackjacksmallhall",
      "roulettehelp",       "roulettehistory",   "roulettescene",     "roulettesmallhall",   "baccarathelp",
      "baccaratloadingview", "baccaratroadmapview", "baccaratscene",
  };
  for (std::string_view folder : kFolders) cache::RemoveUnderData(folder);
  constexpr std::string_view kBundles = "/Bundles/iOS/ui/";
  if (!cache::FolderUnderData(kBundles)) return;
  const std::string ending = cache::ArchivedTemplateEnding();
  for (std::string_view window : kWindows) {
    const std::string file = std::string(kBundles) + std::string(window) + ending;
    cache::RemoveUnderData(file);
    cache::RemoveUnderData(file + ".manifest");
  }
}

void GameUtil_quen::DeletePromotionCache(const std::vector<std::string>& promotionList) {
  constexpr std::string_view kOp = "DeletePromotionCache";
  for (const std::string& keep : promotionList)
    if (!cache::IsPlainName(keep)) {
      log::Errorf("[DeleteFileCache] {}: \"{}\" is not the name of a promotion file; nothing is deleted", kOp, keep);
      return;
    }
  std::optional<fs::path> folder = cache::FolderUnderData("/Promotion");
  if (!folder) return;
  for (const cache::Entry& e : cache::EntriesOf(*folder)) {
    if (e.folder) continue;
    cache::FileTimes times = cache::TimesOf(*folder / e.name);
    log::Info("promotion fileName = " + e.name + "; 创建时间: " + cache::LocalTimeText(times.created) +
              "; 写入文件的时间: " + cache::LocalTimeText(times.written) +
              "; 访问的时间: " + cache::LocalTimeText(times.accessed));
    if (std::find(promotionList.begin(), promotionList.end(), e.name) != promotionList.end()) continue;
    cache::RemoveLogged(kOp, "/Promotion/" + e.name, false);
  }
}

void GameUtil_quen::DeleteEventCache(const std::vector<std::string>& eventList) {
  constexpr std::string_view kOp = "DeleteEventCache";
  for (const std::string& event : eventList) {
    if (!cache::IsPlainName(event)) {
      log::Errorf("[DeleteFileCache] {}: \"{}\" is not an event name; nothing of it is deleted", kOp, event);
      continue;
    }
    // Archived windows are stored under lower-case names.
    if (std::optional<fs::path> bundles = cache::FolderUnderData("/Bundles/Android/ui/")) {
      const std::string lower = cache::Lower(event);
      for (const cache::Entry& e : cache::EntriesOf(*bundles))
        if (!e.folder && cache::StartsWith(e.name, lower))
          cache::RemoveLogged(kOp, "/Bundles/Android/ui/" + e.name, false, e.name);
    }
    cache::RemoveLogged(kOp, "/Game/" + event, true);
    if (std::optional<fs::path> scripts = cache::FolderUnderData("/Lua/UI/")) {
      for (const cache::Entry& e : cache::EntriesOf(*scripts))
        if (e.folder && cache::StartsWith(e.name, event)) cache::RemoveLogged(kOp, "/Lua/UI/" + e.name, true, e.name);
    }
    cache::RemoveLogged(kOp, "/Resources/Festival/" + event, true);
    cache::RemoveLogged(kOp, "/Resources/Festival/" + event + ".meta", false);
    engine::Prefs::Global().SetString("DownloadPackage_" + event, "");
    cache::RemoveLogged(kOp, "/Resources/HallIcon/Event_" + event, true);
    cache::RemoveLogged(kOp, "/Resources/HallIcon/project_Event_" + event + ".manifest", false);
    cache::RemoveLogged(kOp, "/Resources/HallIcon/project_Event_" + event + "_local.manifest", false);
    engine::Prefs::Global().SetString("HallIconPackage_Event_" + event, "");
  }
}

void GameUtil_quen::DeleteSlotSkinCache() {
  std::optional<fs::path> slots = cache::FolderUnderData("/Resources/Slots/");
  if (!slots) return;
  engine::Prefs& prefs = engine::Prefs::Global();
  for (const cache::Entry& e : cache::EntriesOf(*slots)) {
    if (!e.folder) continue;
    const std::string& skin = e.name;
    const int64_t now = cache::UnixNow();
    const std::string key = "last_enter_time_" + skin;
    const std::string text = prefs.GetString(key, "");
    int64_t last = 0;
    if (!text.empty()) {
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), last);
      if (ec != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("[DeleteFileCache] DeleteSlotSkinCache: the setting \"" + key + "\" holds \"" + text +
                                 "\", not a whole number of seconds; the skins after \"" + skin + "\" are not looked at");
    }
    if (last == 0) {
      last = now;
      prefs.SetString(key, std::to_string(now));
    }
    const int64_t days = (now - last) / 86400;
    log::Info("[DeleteFileCache] DeleteSlotSkinCache slotSkin = " + skin + "; 上次进游戏的时间: " +
              cache::LocalTimeText(last) + "; 未访问天数： " + std::to_string(days));
    if (days <= cache::kSlotSkinDays) continue;
    cache::RemoveUnderData("/Resources/Slots/" + skin);
    prefs.SetString("SkinPackage_" + skin, "");
    prefs.SetString(key, "");
    cache::RemoveUnderData("/Resources/Slots/project_" + skin + ".manifest");
    cache::RemoveUnderData("/Resources/Slots/project_" + skin + "_local.manifest");
  }
}

}  // namespace quen
