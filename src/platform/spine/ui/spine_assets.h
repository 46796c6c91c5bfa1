// The runtime's data objects as assets: an atlas with the textures of its pages, and skeleton data
// read against it. Many skeleton graphics share one SkeletonDataAsset; the data asset keeps its
// atlas asset, and the atlas asset its page textures, alive.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/texture.h"
#include "platform/spine/animation_state.h"
#include "platform/spine/atlas.h"
#include "platform/spine/skeleton_data.h"
#include "platform/ui/ui_components.h"

namespace quen::spine {

class SpineAtlasAsset : public engine::Object {
  QUEN_REFLECT(SpineAtlasAsset)
 public:
  // Reads the atlas text (`file` names it in errors) and gives each page the texture whose name is
  // the page picture's file name without its folder and ending ("hero.png" → "hero"), or the
  // whole file name. A page without such a texture is a SpineError naming the page and its line.
  // A page written without its size takes its texture's. Pages of premultiplied alpha are drawn
  // from a copy of their texture with the alpha taken out again (the software renderer blends
  // straight alpha only). `initialize` is accepted for the callers' sake: the atlas is always
  // read at once.
  static std::shared_ptr<SpineAtlasAsset> CreateRuntimeInstance(std::string_view atlasText,
                                                                const std::vector<std::shared_ptr<engine::Texture2D>>& textures,
                                                                std::shared_ptr<engine::UI::Material> material,
                                                                bool initialize, const std::string& file = "atlas");

  const std::shared_ptr<Atlas>& atlas() const { return atlas_; }
  // The texture of a page, by its index.
  const std::shared_ptr<engine::Texture2D>& PageTexture(int page) const { return textures_.at(static_cast<size_t>(page)); }
  int pageCount() const { return static_cast<int>(textures_.size()); }
  const std::shared_ptr<engine::UI::Material>& material() const { return material_; }

 private:
  std::shared_ptr<Atlas> atlas_;
  std::vector<std::shared_ptr<engine::Texture2D>> textures_;  // by page index
  std::shared_ptr<engine::UI::Material> material_;
};

class SkeletonDataAsset : public engine::Object {
  QUEN_REFLECT(SkeletonDataAsset)
 public:
  // Reads skeleton JSON against the atlas (`file` names it in errors; a SpineError on bad input).
  // The data is kept in the export's own units; `scale` is the size of one of those in scene
  // units, applied when the skeleton is drawn (0.01 with 100 canvas units per scene unit draws
  // one canvas unit per export unit).
  static std::shared_ptr<SkeletonDataAsset> CreateRuntimeInstance(std::string_view skeletonJson,
                                                                  std::shared_ptr<SpineAtlasAsset> atlasAsset,
                                                                  bool initialize, float scale,
                                                                  const std::string& file = "skeleton");

  const std::shared_ptr<const SkeletonData>& GetSkeletonData() const { return data_; }
  const std::shared_ptr<AnimationStateData>& stateData() const { return state_data_; }
  const std::shared_ptr<SpineAtlasAsset>& atlasAsset() const { return atlas_; }
  float scale() const { return scale_; }
  // The mix between any two animations without a mix of their own (seconds).
  float defaultMix() const { return state_data_->default_mix; }
  void set_defaultMix(float seconds) { state_data_->default_mix = std::max(seconds, 0.f); }
  std::vector<std::string> GetAnimationNames() const;

 private:
  std::shared_ptr<const SkeletonData> data_;
  std::shared_ptr<AnimationStateData> state_data_;
  std::shared_ptr<SpineAtlasAsset> atlas_;
  float scale_ = 1;
};

}  // namespace quen::spine
