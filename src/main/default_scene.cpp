#include "app/main_controller.h"
#include "app/script_utils.h"
#include "app/vk_game.h"
#include "download/download_mng.h"
#include "download/resource_download_manager.h"
#include "net/net_types.h"
#include "main/commands.h"

namespace quen::cli {

// The top of the shell's layers: walking it declares every type of the shell.
const engine::TypeTable& ShellTypes() {
  static const engine::TypeTable table{"shell", {&NetTypes, &DownloadTypes}, {}};
  return table;
}

void BuildDefaultScene() {
  engine::GameObject::Create("MainController")->AddComponent<MainController>();
  AddNetClients();
  CreateDownloadManagers();
  CreateResourceDownloadManager();
  CreateScriptUtilityObjects();
}

}  // namespace quen::cli
