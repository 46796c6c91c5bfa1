#include "app/main_controller.h"
#include "app/script_utils.h"
#include "app/vk_game.h"
#include "download/download_mng.h"
#include "net/net_types.h"
#include "main/commands.h"

namespace quen::cli {

void RegisterShellTypes() {
  RegisterAppTypes();
  RegisterNetTypes();
  RegisterDownloadTypes();
}

void BuildDefaultScene() {
  RegisterShellTypes();
  engine::GameObject::Create("MainController")->AddComponent<MainController>();
  AddNetClients();
  CreateDownloadManagers();
  CreateScriptUtilityObjects();
}

}  // namespace quen::cli
