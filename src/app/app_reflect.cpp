#include "app/main_controller.h"
#include "app/script_utils.h"
#include "app/vk_game.h"
#include "assets/asset_file_loader.h"
#include "assets/load_sprite_demo.h"
#include "lua/lua_behaviour.h"
#include "platform/graphics/font.h"
#include "ui/lua_ui_controller.h"
#include "platform/lua/class_builder.h"
#include "ui/ui_module.h"

namespace quen {
namespace {

MainController* GetMainController() { return MainController::Instance(); }
VkGame* GetVkGame() { return VkGame::Instance(); }
// Accepted with any arguments; they do nothing.
int DoNothing(lua_State*) { return 0; }

}  // namespace

QUEN_DEFINE_TYPE(MainController, "MainController", engine::Behaviour) {
  type.StaticProperty<&GetMainController>("Instance");
  type.Event<&MainController::BackKeyEvent>("BackKeyEvent");
  type.Event<&MainController::TestKeyEvent>("TestKeyEvent");
  type.Event<&MainController::TestRollEvent>("TestRollEvent");
  type.Event<&MainController::EnterForegroundEvent>("EnterForegroundEvent");
  type.Event<&MainController::EnterBackgroundEvent>("EnterBackgroundEvent");
  type.Event<&MainController::ResizeWindowEvent>("ResizeWindowEvent");
  type.Event<&MainController::NetWorkNotReachableEvent>("NetWorkNotReachableEvent");
  type.Event<&MainController::NetServerConfigLoadEvent>("NetServerConfigLoadEvent");
  type.Event<&MainController::NetGameConfigLoadEvent>("NetGameConfigLoadEvent");
  type.Event<&MainController::NetCollectionConfigLoadEvent>("NetCollectionConfigLoadEvent");
  type.ScriptField<&MainController::GameConfigFilePath>("GameConfigFilePath");
  type.ScriptField<&MainController::CollectionConfigFilePath>("CollectionConfigFilePath");
  type.ScriptField<&MainController::ServerConfigFilePath>("ServerConfigFilePath");
  type.ScriptField<&MainController::ConfigFileBasePath>("ConfigFileBasePath");
  type.ScriptField<&MainController::ConfigDownloadUrl>("ConfigDownloadUrl");
  type.ScriptField<&MainController::GameConfigDownloadUrl>("GameConfigDownloadUrl");
  type.ScriptField<&MainController::CollectionConfigDownloadUrl>("CollectionConfigDownloadUrl");
  type.Field<&MainController::isTestBuild>("isTestBuild");
  type.Field<&MainController::isQuen>("isQuen");
  type.Field<&MainController::isLowSpecPhone>("isLowSpecPhone");
  type.Field<&MainController::MainCamera>("MainCamera");
  type.ScriptField<&MainController::rollTime>("rollTime");
  type.ScriptField<&MainController::rollCount>("rollCount");
  type.ScriptField<&MainController::rollOld_y>("rollOld_y");
  type.ScriptField<&MainController::rollNew_y>("rollNew_y");
  type.ScriptField<&MainController::NewNetWorkStatus>("NewNetWorkStatus");
  type.ScriptField<&MainController::OldNetWorkStatus>("OldNetWorkStatus");
  type.ScriptField<&MainController::lastScreenWidth>("lastScreenWidth");
  type.ScriptField<&MainController::lastScreenHeight>("lastScreenHeight");
  type.ScriptField<&MainController::scaleWidth>("scaleWidth");
  type.ScriptField<&MainController::scaleHeight>("scaleHeight");
  type.Method<&MainController::initLuaMono>("initLuaMono");
  type.Method<&MainController::DispatchEventToLua>("DispatchEventToLua");
  type.Method<&MainController::SetGameSpeed>("SetGameSpeed");
  type.StaticMethod<&MainController::QuitGame>("QuitGame");
  type.Method<&MainController::SetConfigDownloadUrl>("SetConfigDownloadUrl");
  type.Method<&MainController::SetGameConfigDownloadUrl>("SetGameConfigDownloadUrl");
  type.Method<&MainController::SetCollectionConfigDownloadUrl>("SetCollectionConfigDownloadUrl");
  type.Method<&MainController::DownLoadConfig>("DownLoadConfig");
  type.Method<&MainController::DownLoadGameConfig>("DownLoadGameConfig");
  type.Method<&MainController::openNetChecker>("openNetChecker");
  type.Method<&MainController::openBugly>("openBugly");
  lua::AddNativeMethod(type.info(), "SetDesignContentScale", &DoNothing);
  type.StaticMethod<&MainController::DataSave>("DataSave");
  type.Method<&MainController::OnApplicationExit>("OnApplicationExit");
}

QUEN_DEFINE_TYPE(VkGame, "Vornkit.VkGame", engine::Behaviour) {
  type.StaticProperty<&GetVkGame>("Instance");
  type.Property<&VkGame::LuaModule>("LuaModule");
}

QUEN_DEFINE_TYPE(Game_quen, "Game_quen", VkGame) {
  type.Method<&Game_quen::SetAdvertiserTrackingEnabled>("SetAdvertiserTrackingEnabled");
}

QUEN_DEFINE_TAG_TYPE(VornkitInfo, "Vornkit.VornkitInfo") {
  type.StaticClass();
  type.StaticField<&VornkitInfo::Version>("Version");
}


}  // namespace quen
