#include "app/main_controller.h"
#include "app/vk_game.h"
#include "src/main/commands.h"

namespace quen::cli {

void BuildDefaultScene() {
  RegisterAppTypes();
  engine::GameObject::Create("MainController")->AddComponent<MainController>();
}

}  // namespace quen::cli
