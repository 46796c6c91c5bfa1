#include "app/main_controller.h"
#include "app/script_utils.h"
#include "app/vk_game.h"
#include "download/download_mng.h"
#include "assets/assets_types.h"
#include "assets/texture_packer_loader.h"
#include "download/resource_download_manager.h"
#include "net/net_types.h"
#include "services/screen_shot_manager.h"
#include "services/services_types.h"
#include "ui/widgets/font_manager.h"
#include "main/commands.h"
#include "services/analytics/analytics_types.h"
#include "services/facebook/facebook_types.h"
#include "services/logfiles/logfiles_types.h"

namespace quen::cli {

// The top of the shell's layers: walking it declares every type of the shell.
const engine::TypeTable& ShellTypes() {
  static const engine::TypeTable table{"shell",
                                       {&NetTypes, &DownloadTypes, &ServicesTypes, &FacebookServiceTypes,
                                        &AnalyticsServiceTypes, &LogFileTypes},
                                       {}};
  return table;
}

void BuildDefaultScene() {
  engine::GameObject::Create("MainController")->AddComponent<MainController>();
  AddNetClients();
  CreateDownloadManagers();
  CreateResourceDownloadManager();
  CreateScriptUtilityObjects();
  CreateServiceManagers();
  CreateAnalyticsObjects();
  CreateLogFileObjects();
  engine::GameObject::Create("TexturePackerLoader")->AddComponent<TexturePackerLoader_quen>();
  CreateAssetCacheObjects();
  CreateWebImageObjects();
  engine::GameObject::Create("FontManager")->AddComponent<FontManager>();
  engine::GameObject::Create("ScreenShotManager")->AddComponent<ScreenShotManager>();
}

}  // namespace quen::cli
