// Sprites (a rectangle of a texture) and sprite atlases (named sprites sharing textures).
//
// In an asset archive an atlas is a ".spriteatlas" JSON entry naming its picture entries:
//   {"sprites": [{"name": "button_red", "texture": "uiatlas/buttons.png", "rect": [0, 0, 64, 32],
//                 "pivot": [0.5, 0.5]}, ...]}
// and a picture entry (".png", ".jpg") also loads as a sprite covering the whole picture when a
// sprite is asked for by LoadSprite.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/math_types.h"
#include "platform/core/object.h"
#include "platform/graphics/texture.h"

namespace quen::engine {

class Sprite : public Object {
  QUEN_REFLECT(Sprite)
 public:
  Sprite() = default;
  // `rect` is in texture pixels from the bottom-left corner; `pivot` a fraction of its size;
  // `border` the sliced edges in pixels (left, bottom, right, top).
  Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect, Vector2 pivot = {0.5f, 0.5f},
         Vector4 border = {}, float pixels_per_unit = 100);
  // The whole texture.
  static std::shared_ptr<Sprite> Create(std::string name, std::shared_ptr<Texture2D> texture);

  const std::shared_ptr<Texture2D>& texture() const { return texture_; }
  Rect rect() const { return rect_; }
  Vector2 pivot() const { return pivot_; }
  Vector4 border() const { return border_; }
  // Whether the rectangle lies inside its texture (a sheet may cut one that does not).
  bool InsideTexture() const;
  float pixelsPerUnit = 100;

 private:
  std::shared_ptr<Texture2D> texture_;
  Rect rect_{};
  Vector2 pivot_{0.5f, 0.5f};
  Vector4 border_{};
};

class SpriteAtlas : public Object {
  QUEN_REFLECT(SpriteAtlas)
 public:
  void Add(std::shared_ptr<Sprite> sprite) { sprites_.push_back(std::move(sprite)); }
  // A sprite by name, or null.
  std::shared_ptr<Sprite> GetSprite(std::string_view name) const;
  int spriteCount() const { return static_cast<int>(sprites_.size()); }

 private:
  std::vector<std::shared_ptr<Sprite>> sprites_;
};

}  // namespace quen::engine
