// An atlas and a skeleton read against it, from untrusted bytes: the atlas text, a line "---",
// then the skeleton JSON. Every page gets a small texture of its name, so that regions resolve
// and attachments take page coordinates; whatever reads cleanly is played and drawn as the
// skeleton graphic draws it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/runtime.h"
#include "platform/spine/ui/skeleton_graphic.h"
#include "platform/spine/ui/spine_assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quen::spine;
  static quen::engine::Runtime* run = [] {
    auto* r = new quen::engine::Runtime();  // one run for the whole process
    r->MakeCurrent();
    return r;
  }();
  (void)run;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find("\n---\n");
  if (cut == std::string_view::npos) return 0;
  std::string_view atlas_text = input.substr(0, cut), json = input.substr(cut + 5);
  try {
    // Textures for the page names the atlas gives, found by a first reading.
    std::vector<std::shared_ptr<quen::engine::Texture2D>> textures;
    auto first = Atlas::Parse(atlas_text, "fuzz.atlas");
    for (const AtlasPage& page : first->pages()) {
      auto t = std::make_shared<quen::engine::Texture2D>(16, 16);
      std::string name = page.file_name.substr(page.file_name.find_last_of('/') + 1);
      t->set_name(name.substr(0, name.rfind('.')));
      textures.push_back(std::move(t));
    }
    auto atlas = SpineAtlasAsset::CreateRuntimeInstance(atlas_text, textures, nullptr, true, "fuzz.atlas");
    auto asset = SkeletonDataAsset::CreateRuntimeInstance(json, atlas, true, 0.01f, "fuzz.json");
    SkeletonInstance instance(asset);
    for (const auto& animation : asset->GetSkeletonData()->animations) {
      instance.state.AddAnimation(0, animation.get(), false, 0);
      instance.state.SetAnimation(1, animation.get(), true);
    }
    for (int frame = 0; frame < 8; ++frame) {
      instance.state.Update(0.09f);
      instance.state.Apply(instance.skeleton);
      instance.skeleton.UpdateWorldTransform();
      instance.list.Build(instance.skeleton);
      for (const DrawCommand& cmd : instance.list.commands()) {
        if (cmd.page) (void)atlas->PageTexture(cmd.page->index);
        if (cmd.first_index + cmd.index_count > instance.list.indices().size()) __builtin_trap();
        for (uint32_t i = 0; i < cmd.index_count; ++i)
          if (static_cast<uint32_t>(instance.list.indices()[cmd.first_index + i]) >= cmd.vertex_count) __builtin_trap();
      }
    }
  } catch (const SpineError&) {
  }
  return 0;
}
