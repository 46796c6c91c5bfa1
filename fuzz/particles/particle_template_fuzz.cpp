// Arbitrary bytes as a particle effect's template: either a SceneError, or a tree whose particle
// systems play, emit and draw within their cap, without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/runtime.h"
#include "platform/core/scene_loader.h"
#include "platform/core/world.h"
#include "platform/ui/particle_system.h"
#include "platform/ui/ui_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quen::engine;
  static Runtime* run = [] {
    auto* r = new Runtime();  // one run for the whole process: the fuzzer never ends it
    r->MakeCurrent();
    DeclareTypes(UI::UITypes());
    return r;
  }();
  (void)run;
  std::shared_ptr<ObjectTree> tree;
  try {
    tree = ObjectTree::Parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.prefab");
  } catch (const SceneError&) {
    return 0;
  }
  GameObject* fx = Instantiate(*tree);
  if (fx) {
    for (ParticleSystem* ps : fx->GetComponentsInChildren<ParticleSystem>(true)) {
      ps->Play();
      ps->Simulate(0.25f);
      ps->Emit(1000);
      if (ps->particleCount() > ps->liveCap()) __builtin_trap();
      std::vector<UI::UIMesh> meshes;
      ps->PopulateMesh(meshes);
    }
  }
  World::Get().Clear();
  return 0;
}
