#include "services/services_types.h"

#include "app/app_types.h"
#include "services/screen_shot_manager.h"

namespace quen {

const engine::TypeTable& ServicesTypes() {
  static const engine::TypeTable table{"services", {&AppTypes}, {&ScreenShotManager::StaticType}};
  return table;
}

}  // namespace quen
