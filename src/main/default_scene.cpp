#include "src/main/commands.h"

#if __has_include("app/default_scene.h")
#include "app/default_scene.h"
#define QUEN_HAVE_APP_SCENE 1
#endif

namespace quen::cli {

void BuildDefaultScene() {
#ifdef QUEN_HAVE_APP_SCENE
  app::BuildDefaultScene();
#endif
}

}  // namespace quen::cli
