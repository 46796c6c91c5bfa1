// Cache maintenance over a real data folder and settings store, with decoys outside the data
// folder (and links leading to them) that must survive every call.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/app_types.h"
#include "app/script_utils.h"
#include "platform/base/log.h"
#include "platform/core/application.h"
#include "platform/core/prefs.h"
#include "platform/lua/env.h"
#include "tests/support/run_fixture.h"
#include "tests/support/temp_dir.h"

namespace quen {
namespace {

namespace fs = std::filesystem;

class CacheMaintenanceTest : public test::RunFixture {
 protected:
  CacheMaintenanceTest() : RunFixture(&AppTypes) {
    engine::Application::SetPersistentDataPath(data_);
    engine::Prefs::Global().Open(dir_ / "prefs.db");
    // Decoys beside the data folder, where a name climbing out of its folder would land.
    for (const char* file : {"decoy.txt", "Game/Blackjack/keep.txt", "Xmas/keep.txt", "outside/Blackjack/keep.txt",
                             "outside/file.txt", "outside/Slots/old/keep.txt"})
      test::WriteFile(dir_ / file, "keep");
  }
  ~CacheMaintenanceTest() override {
    for (const char* file : {"decoy.txt", "Game/Blackjack/keep.txt", "Xmas/keep.txt", "outside/Blackjack/keep.txt",
                             "outside/file.txt", "outside/Slots/old/keep.txt"})
      EXPECT_TRUE(fs::exists(dir_ / file)) << "a decoy outside the data folder went: " << file;
  }

  void Make(const std::vector<std::string>& files) {
    for (const std::string& f : files) test::WriteFile(data_ / f, "x");
  }
  bool Has(const std::string& path) const { return fs::exists(fs::symlink_status(data_ / path)); }
  // Every path under the data folder, the settings store's own files left out.
  std::set<std::string> Tree() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(data_)) out.insert(fs::relative(e.path(), data_).generic_string());
    return out;
  }
  engine::Prefs& prefs() { return engine::Prefs::Global(); }
  static int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

  test::TempDir dir_;
  fs::path data_ = dir_ / "data";
  log::Capture log_;
};

TEST_F(CacheMaintenanceTest, TableGamesGoWithTheirArchivedWindowsAndNothingElse) {
  const std::vector<std::string> gone = {
      "Game/Blackjack/a.txt", "Game/Roulette/a.txt", "Game/Baccarat/deep/a.txt", "Lua/UI/Blackjack/a.lua",
      "Lua/UI/BlackjackGameScene/a.lua", "Lua/UI/BlackjackSmallHall/a.lua", "Lua/UI/Roulette/a.lua",
      "Lua/UI/RouletteScene/a.lua", "Lua/UI/RouletteSmallHall/a.lua", "Lua/UI/Baccarat/a.lua",
      "Lua/UI/BaccaratLoadingView/a.lua", "Lua/UI/BaccaratRoadMapView/a.lua", "Lua/UI/BaccaratScene/a.lua",
      "Lua/UI/BaccaratSmallHall/a.lua", "Resources/Blackjack/a.png", "Resources/Roulette/a.png",
      "Resources/Baccarat/a.png", "Bundles/iOS/ui/blackjackgamescene.prefab",
      "Bundles/iOS/ui/blackjackgamescene.prefab.manifest", "Bundles/iOS/ui/baccaratscene.prefab",
      "Bundles/iOS/ui/roulettehistory.prefab.manifest"};
  const std::vector<std::string> kept = {"Game/Slots/a.txt", "Lua/UI/BlackjackShop/a.lua", "Lua/UI/Lobby/a.lua",
                                         "Resources/Slots/a.png", "Bundles/iOS/ui/lobby.prefab",
                                         "Bundles/Android/ui/blackjackgamescene.prefab"};
  Make(gone);
  Make(kept);
  GameUtil_quen::DeleteDownloadGameRes();
  for (const std::string& f : gone) EXPECT_FALSE(Has(f)) << f;
  for (const std::string& f : kept) EXPECT_TRUE(Has(f)) << f;
  EXPECT_FALSE(Has("Game/Blackjack"));
  EXPECT_FALSE(log_.Contains("[DeleteFileCache]"));  // no log for this one
}

TEST_F(CacheMaintenanceTest, PromotionFilesNotListedGo) {
  Make({"Promotion/spring", "Promotion/summer", "Promotion/autumn", "Promotion/folder/inside"});
  GameUtil_quen::DeletePromotionCache({"summer", "SPRING"});
  EXPECT_TRUE(Has("Promotion/summer"));
  EXPECT_FALSE(Has("Promotion/spring"));  // the names are matched exactly
  EXPECT_FALSE(Has("Promotion/autumn"));
  EXPECT_TRUE(Has("Promotion/folder/inside"));  // only files directly in the folder
  EXPECT_TRUE(log_.Contains(log::Level::Info, "promotion fileName = summer; 创建时间: "));
  EXPECT_TRUE(log_.Contains("; 写入文件的时间: "));
  EXPECT_TRUE(log_.Contains(log::Level::Info,
                            "[DeleteFileCache] DeletePromotionCache 删除文件： " + (data_ / "Promotion/autumn").string()));
  // An empty list deletes every promotion file.
  GameUtil_quen::DeletePromotionCache({});
  EXPECT_FALSE(Has("Promotion/summer"));
  EXPECT_TRUE(Has("Promotion/folder/inside"));
}

TEST_F(CacheMaintenanceTest, AnEventGoesWhileASkinOfTheSameNameStays) {
  Make({"Bundles/Android/ui/xmasview.prefab", "Bundles/Android/ui/xmasview.prefab.manifest",
        "Bundles/Android/ui/Xmasupper.prefab", "Bundles/Android/ui/lobby.prefab", "Bundles/Android/ui/xmas/sub.txt",
        "Game/Xmas/a.txt", "Game/Xmas2/a.txt", "Lua/UI/XmasHall/a.lua", "Lua/UI/XmasShop/a.lua", "Lua/UI/xmasLower/a.lua",
        "Resources/Festival/Xmas/a.png", "Resources/Festival/Xmas.meta", "Resources/HallIcon/Event_Xmas/a.png",
        "Resources/HallIcon/project_Event_Xmas.manifest", "Resources/HallIcon/project_Event_Xmas_local.manifest",
        "Resources/HallIcon/project_Event_Easter.manifest", "Resources/Slots/Xmas/skin.png",
        "Resources/Slots/project_Xmas.manifest"});
  prefs().SetString("DownloadPackage_Xmas", "1.0");
  prefs().SetString("HallIconPackage_Event_Xmas", "2.0");
  prefs().SetString("SkinPackage_Xmas", "3.0");
  GameUtil_quen::DeleteEventCache({"Xmas"});
  for (const char* f : {"Bundles/Android/ui/xmasview.prefab", "Bundles/Android/ui/xmasview.prefab.manifest", "Game/Xmas",
                        "Lua/UI/XmasHall", "Lua/UI/XmasShop", "Resources/Festival/Xmas", "Resources/Festival/Xmas.meta",
                        "Resources/HallIcon/Event_Xmas", "Resources/HallIcon/project_Event_Xmas.manifest",
                        "Resources/HallIcon/project_Event_Xmas_local.manifest"})
    EXPECT_FALSE(Has(f)) << f;
  // Archived windows match the name in lower case, script folders with its capitals; sub-folders
  // of the archive folder and other events stay, and so does the skin.
  for (const char* f : {"Bundles/Android/ui/Xmasupper.prefab", "Bundles/Android/ui/lobby.prefab",
                        "Bundles/Android/ui/xmas/sub.txt", "Game/Xmas2/a.txt", "Lua/UI/xmasLower/a.lua",
                        "Resources/HallIcon/project_Event_Easter.manifest", "Resources/Slots/Xmas/skin.png",
                        "Resources/Slots/project_Xmas.manifest"})
    EXPECT_TRUE(Has(f)) << f;
  EXPECT_EQ(prefs().GetString("DownloadPackage_Xmas", "unset"), "");
  EXPECT_EQ(prefs().GetString("HallIconPackage_Event_Xmas", "unset"), "");
  EXPECT_EQ(prefs().GetString("SkinPackage_Xmas"), "3.0");
  EXPECT_TRUE(log_.Contains(log::Level::Info, "[DeleteFileCache] DeleteEventCache 删除文件： xmasview.prefab"));
  EXPECT_TRUE(log_.Contains("[DeleteFileCache] DeleteEventCache 删除文件夹： XmasHall"));
  EXPECT_TRUE(log_.Contains("[DeleteFileCache] DeleteEventCache 删除文件夹： " + (data_ / "Game/Xmas").string()));
  EXPECT_TRUE(log_.Contains("[DeleteFileCache] DeleteEventCache 删除文件： " + (data_ / "Resources/Festival/Xmas.meta").string()));
}

TEST_F(CacheMaintenanceTest, OnAFreshInstallationNothingIsDeletedOrLoggedButTheSettingsEmpty) {
  prefs().SetString("DownloadPackage_Spring", "1.0");
  GameUtil_quen::DeleteDownloadGameRes();
  GameUtil_quen::DeletePromotionCache({});
  GameUtil_quen::DeleteEventCache({"Spring"});
  GameUtil_quen::DeleteSlotSkinCache();
  EXPECT_FALSE(log_.Contains("[DeleteFileCache]"));
  EXPECT_FALSE(log_.Contains("promotion fileName"));
  EXPECT_EQ(prefs().GetString("DownloadPackage_Spring", "unset"), "");
  EXPECT_EQ(prefs().GetString("HallIconPackage_Event_Spring", "unset"), "");
}

TEST_F(CacheMaintenanceTest, SlotSkinsGoAfterMoreThanNinetyDays) {
  const int64_t now = Now();
  Make({"Resources/Slots/old/a.png", "Resources/Slots/project_old.manifest", "Resources/Slots/project_old_local.manifest",
        "Resources/Slots/edge/a.png", "Resources/Slots/project_edge.manifest", "Resources/Slots/fresh/a.png",
        "Resources/Slots/zero/a.png"});
  prefs().SetString("last_enter_time_old", std::to_string(now - 91 * 86400));
  prefs().SetString("SkinPackage_old", "1.0");
  prefs().SetString("last_enter_time_edge", std::to_string(now - 90 * 86400));
  prefs().SetString("SkinPackage_edge", "1.0");
  prefs().SetString("last_enter_time_zero", "0");
  GameUtil_quen::DeleteSlotSkinCache();
  EXPECT_FALSE(Has("Resources/Slots/old"));
  EXPECT_FALSE(Has("Resources/Slots/project_old.manifest"));
  EXPECT_FALSE(Has("Resources/Slots/project_old_local.manifest"));
  EXPECT_EQ(prefs().GetString("SkinPackage_old", "unset"), "");
  EXPECT_EQ(prefs().GetString("last_enter_time_old", "unset"), "");
  // Exactly 90 days: it stays, with its settings.
  EXPECT_TRUE(Has("Resources/Slots/edge/a.png"));
  EXPECT_TRUE(Has("Resources/Slots/project_edge.manifest"));
  EXPECT_EQ(prefs().GetString("SkinPackage_edge"), "1.0");
  // Seen for the first time (no setting, or 0): its clock starts now.
  for (const char* skin : {"fresh", "zero"}) {
    EXPECT_TRUE(Has(std::string("Resources/Slots/") + skin + "/a.png")) << skin;
    int64_t stored = std::stoll(prefs().GetString(std::string("last_enter_time_") + skin));
    EXPECT_LE(std::abs(stored - now), 2) << skin;
  }
  EXPECT_TRUE(log_.Contains(log::Level::Info, "[DeleteFileCache] DeleteSlotSkinCache slotSkin = edge; 上次进游戏的时间: "));
  EXPECT_TRUE(log_.Contains("; 未访问天数： 90"));
  EXPECT_TRUE(log_.Contains("slotSkin = old; 上次进游戏的时间: "));
}

TEST_F(CacheMaintenanceTest, ALastEntryTimeThatIsNotANumberIsAClearErrorAndStopsBeforeTheRest) {
  const int64_t old = Now() - 200 * 86400;
  Make({"Resources/Slots/a_old/a.png", "Resources/Slots/b_bad/a.png", "Resources/Slots/c_old/a.png"});
  prefs().SetString("last_enter_time_a_old", std::to_string(old));
  prefs().SetString("last_enter_time_b_bad", "12 days");
  prefs().SetString("last_enter_time_c_old", std::to_string(old));
  // From a script: the error reaches it, naming the setting and its value.
  lua::LuaEnv& env = lua::LuaEnv::Get();
  try {
    env.Run("CS.GameUtil_quen.DeleteSlotSkinCache()", "script");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("last_enter_time_b_bad"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("12 days"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(Has("Resources/Slots/a_old"));   // before it: done
  EXPECT_TRUE(Has("Resources/Slots/b_bad/a.png"));
  EXPECT_TRUE(Has("Resources/Slots/c_old/a.png"));  // after it: not looked at
  EXPECT_EQ(prefs().GetString("last_enter_time_b_bad"), "12 days");
}

TEST_F(CacheMaintenanceTest, NamesThatLeaveTheirFolderDeleteNothing) {
  Make({"Game/Xmas/a.txt", "Promotion/spring", "Resources/Festival/Xmas.meta", "Lua/UI/Xmas/a.lua", "Resources/x.png"});
  const std::set<std::string> before = Tree();
  const std::vector<std::string> bad = {"", ".", "..", "../../decoy.txt", "../Xmas", "/tmp", "a/b", "..\\..\\decoy.txt",
                                        std::string("Xmas\0", 5)};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    log_.Clear();
    GameUtil_quen::DeleteEventCache({name});
    EXPECT_TRUE(log_.Contains(log::Level::Error, "\"" + name + "\""));
    log_.Clear();
    GameUtil_quen::DeletePromotionCache({name});
    EXPECT_TRUE(log_.Contains(log::Level::Error, "\"" + name + "\""));
    EXPECT_EQ(Tree(), before);
  }
  // A bad name among good ones: the good event still goes.
  GameUtil_quen::DeleteEventCache({"..", "Xmas"});
  EXPECT_FALSE(Has("Game/Xmas"));
  EXPECT_TRUE(Has("Promotion/spring"));
}

TEST_F(CacheMaintenanceTest, LinksOutOfTheDataFolderAreNeverFollowed) {
  // A folder on the way that is a link out: nothing beyond it is touched.
  fs::create_directories(data_);
  fs::create_directory_symlink(dir_ / "outside", data_ / "Game");
  GameUtil_quen::DeleteDownloadGameRes();
  EXPECT_TRUE(log_.Contains(log::Level::Error, (data_ / "Game").string()));
  fs::create_directories(data_ / "Resources");
  fs::create_directory_symlink(dir_ / "outside/Slots", data_ / "Resources/Slots");
  prefs().SetString("last_enter_time_old", "1");
  GameUtil_quen::DeleteSlotSkinCache();
  // Links inside the folders go as links: their targets stay.
  Make({"Promotion/real"});
  fs::create_symlink(dir_ / "outside/file.txt", data_ / "Promotion/link");
  fs::create_directories(data_ / "Lua/UI");
  fs::create_directory_symlink(dir_ / "Xmas", data_ / "Lua/UI/XmasLink");
  fs::create_directories(data_ / "Resources/HallIcon");
  fs::create_directory_symlink(dir_ / "Xmas", data_ / "Resources/HallIcon/Event_Xmas");
  GameUtil_quen::DeletePromotionCache({});
  GameUtil_quen::DeleteEventCache({"Xmas"});
  EXPECT_FALSE(Has("Promotion/link"));
  EXPECT_FALSE(Has("Promotion/real"));
  EXPECT_FALSE(Has("Resources/HallIcon/Event_Xmas"));
  EXPECT_TRUE(Has("Lua/UI/XmasLink"));  // a link is no script folder
  // The decoys are checked when the fixture ends.
}

TEST_F(CacheMaintenanceTest, ScriptsCallTheFourOperations) {
  Make({"Promotion/spring", "Promotion/summer", "Game/Xmas/a.txt"});
  lua::LuaEnv::Get().Run(R"(
    CS.GameUtil_quen.DeletePromotionCache({"summer"})
    CS.GameUtil_quen.DeleteEventCache({"Xmas"})
    CS.GameUtil_quen.DeleteSlotSkinCache()
    CS.GameUtil_quen.DeleteDownloadGameRes()
  )",
                         "script");
  EXPECT_TRUE(Has("Promotion/summer"));
  EXPECT_FALSE(Has("Promotion/spring"));
  EXPECT_FALSE(Has("Game/Xmas"));
}

}  // namespace
}  // namespace quen
