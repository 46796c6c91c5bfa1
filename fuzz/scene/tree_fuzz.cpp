// Arbitrary bytes as a scene or template: either a SceneError, or a tree that instances, copies
// and loads as a scene without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/scene_loader.h"
#include "platform/core/world.h"
#include "platform/core/core_types.h"
#include "platform/core/runtime.h"
#include "platform/core/type_builder.h"

namespace {

enum class Suit { Hearts = 0, Spades = 3 };

class Reel : public quen::engine::Behaviour {
  QUEN_REFLECT(Reel)
 public:
  int count = 0;
  float speed = 0;
  std::string label;
  bool loop = false;
  quen::engine::Vector2 size;
  quen::engine::Color tint;
  Suit suit = Suit::Hearts;
  quen::engine::GameObject* target = nullptr;
  Reel* next = nullptr;
  quen::engine::Transform* anchor = nullptr;
  std::vector<int> stops;
  std::vector<quen::engine::GameObject*> items;

  // Awake runs on instancing: touch the references so a dangling one would show.
  void Awake() override {
    if (target) label += target->name();
    if (next) count += next->count;
    for (auto* item : items)
      if (item) label += item->name();
  }
};

}  // namespace

QUEN_DEFINE_TYPE(Reel, "Fuzz.Reel", quen::engine::Behaviour) {
  type.Field<&Reel::count>("count");
  type.Field<&Reel::speed>("speed");
  type.Field<&Reel::label>("label");
  type.Field<&Reel::loop>("loop");
  type.Field<&Reel::size>("size");
  type.Field<&Reel::tint>("tint");
  type.Field<&Reel::suit>("suit");
  type.Field<&Reel::target>("target");
  type.Field<&Reel::next>("next");
  type.Field<&Reel::anchor>("anchor");
  type.Field<&Reel::stops>("stops");
  type.Field<&Reel::items>("items");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quen::engine;
  // One run for the fuzzing process; each input leaves its world empty.
  static Runtime runtime;
  static const bool declared = [] {
    DeclareTypes(CoreTypes());
    (void)Reel::StaticType();
    return true;
  }();
  (void)declared;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<ObjectTree> tree;
  try {
    tree = ObjectTree::Parse(text, "fuzz.prefab");
  } catch (const SceneError&) {
    return 0;
  }
  GameObject* first = Instantiate(*tree);
  Instantiate(*tree, first);
  if (first) Instantiate(first);
  if (tree->is_scene()) LoadScene(*tree);
  World::Get().RunFrame();
  World::Get().Clear();
  return 0;
}
