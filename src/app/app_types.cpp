#include "app/app_types.h"

#include "app/main_controller.h"
#include "app/script_utils.h"
#include "app/vk_game.h"
#include "assets/asset_sources.h"
#include "platform/web/web_types.h"
#include "ui/ui_types.h"
#include "ui/widgets/widgets_types.h"

namespace quen {

const engine::TypeTable& AppTypes() {
  static const engine::TypeTable table{
      "app",
      {&Vornic::UI::WindowTypes, &WidgetsTypes, &engine::WebTypes},
      {&MainController::StaticType, &VkGame::StaticType, &Game_quen::StaticType, &VornkitInfo::StaticType,
       &GameUtil_quen::StaticType, &NativeToLua::StaticType, &UpdateObject_quen::StaticType,
       &TaskRunner_quen::StaticType, &TemplateLoader_quen::StaticType, &LoadingImage_quen::StaticType,
       &ReLoadTableDemo_quen::StaticType, &::Vornic::VnAsyncManager::StaticType, &::Vornkit::I18N::StaticType,
       &::I18N::StaticType},
      [] { AssetSources().textureFormat = &GameUtil_quen::getTextureFormat; },
  };
  return table;
}

}  // namespace quen
