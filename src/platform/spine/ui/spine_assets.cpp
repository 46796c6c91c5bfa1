#include "platform/spine/ui/spine_assets.h"

#include <algorithm>

#include "platform/spine/skeleton_json.h"

namespace quen::spine {
namespace {

std::string PictureName(const std::string& file_name) {
  std::string name = file_name.substr(file_name.find_last_of('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Straight alpha from premultiplied pixels; a fully transparent texel stays black.
std::shared_ptr<engine::Texture2D> Unpremultiplied(const engine::Texture2D& t) {
  std::vector<uint8_t> px = t.pixels();
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    const int a = px[i + 3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) px[i + c] = static_cast<uint8_t>(std::min(255, (px[i + c] * 255 + a / 2) / a));
  }
  auto copy = engine::Texture2D::FromPixels(t.width(), t.height(), std::move(px));
  copy->set_name(t.name());
  copy->set_format(t.format());
  return copy;
}

}  // namespace

std::shared_ptr<SpineAtlasAsset> SpineAtlasAsset::CreateRuntimeInstance(
    std::string_view atlasText, const std::vector<std::shared_ptr<engine::Texture2D>>& textures,
    std::shared_ptr<engine::UI::Material> material, bool, const std::string& file) {
  auto asset = std::make_shared<SpineAtlasAsset>();
  asset->atlas_ = Atlas::Parse(atlasText, file);
  asset->material_ = std::move(material);
  auto& pages = asset->atlas_->pages();
  asset->textures_.resize(pages.size());
  for (AtlasPage& page : pages) {
    const std::string wanted = PictureName(page.file_name);
    auto it = std::find_if(textures.begin(), textures.end(), [&](const auto& t) {
      return t && (t->name() == wanted || t->name() == page.file_name);
    });
    if (it == textures.end())
      throw SpineError(file, "line " + std::to_string(page.line),
                       "page \"" + page.file_name + "\" has no texture named \"" + wanted + "\"");
    std::shared_ptr<engine::Texture2D> texture = *it;
    if (page.width <= 0 || page.height <= 0) asset->atlas_->SetPageSize(page.index, texture->width(), texture->height());
    if (page.pma && texture->hasPixels()) texture = Unpremultiplied(*texture);
    page.texture = texture.get();
    asset->textures_[static_cast<size_t>(page.index)] = std::move(texture);
  }
  return asset;
}

std::shared_ptr<SkeletonDataAsset> SkeletonDataAsset::CreateRuntimeInstance(std::string_view skeletonJson,
                                                                            std::shared_ptr<SpineAtlasAsset> atlasAsset,
                                                                            bool, float scale, const std::string& file) {
  auto asset = std::make_shared<SkeletonDataAsset>();
  asset->data_ = SkeletonJson::Parse(skeletonJson, file, atlasAsset ? atlasAsset->atlas() : nullptr);
  asset->state_data_ = std::make_shared<AnimationStateData>(asset->data_);
  asset->state_data_->default_mix = 0.2f;
  asset->atlas_ = std::move(atlasAsset);
  asset->scale_ = scale;
  asset->set_name(file);
  return asset;
}

std::vector<std::string> SkeletonDataAsset::GetAnimationNames() const {
  std::vector<std::string> names;
  for (const auto& a : data_->animations) names.push_back(a->name());
  return names;
}

}  // namespace quen::spine
