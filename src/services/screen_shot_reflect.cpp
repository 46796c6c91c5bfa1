// What scripts see of the platform services.
#include "platform/core/type_builder.h"
#include "platform/lua/coroutine.h"
#include "services/screen_shot_manager.h"

namespace quen {
namespace {
std::shared_ptr<lua::PreparedTask> Texture2dTask(ScreenShotManager* m) {
  return std::make_shared<lua::PreparedTask>(m->getTexture2d());
}
}  // namespace

QUEN_DEFINE_TYPE(ScreenShotManager, "ScreenShotManager", engine::Behaviour) {
  type.StaticField<&ScreenShotManager::Instance>("Instance");
  type.Method<&ScreenShotManager::getScreenShot>("getScreenShot");
  type.Method<&ScreenShotManager::getScreenShot2>("getScreenShot2");
  type.Method<&Texture2dTask>("getTexture2d");
  type.Method<&ScreenShotManager::requestPermission>("requestPermission");
}

}  // namespace quen
