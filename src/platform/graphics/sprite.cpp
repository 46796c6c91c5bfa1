#include "platform/graphics/sprite.h"

#include "platform/core/type_builder.h"

namespace quen::engine {

Sprite::Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect, Vector2 pivot, Vector4 border,
               float pixels_per_unit)
    : pixelsPerUnit(pixels_per_unit), texture_(std::move(texture)), rect_(rect), pivot_(pivot), border_(border) {
  set_name(std::move(name));
}

bool Sprite::InsideTexture() const {
  if (!texture_) return false;
  return rect_.x >= 0 && rect_.y >= 0 && rect_.width >= 0 && rect_.height >= 0 &&
         rect_.xMax() <= static_cast<float>(texture_->width()) && rect_.yMax() <= static_cast<float>(texture_->height());
}

std::shared_ptr<Sprite> Sprite::Create(std::string name, std::shared_ptr<Texture2D> texture) {
  Rect whole{0, 0, texture ? static_cast<float>(texture->width()) : 0.f,
             texture ? static_cast<float>(texture->height()) : 0.f};
  return std::make_shared<Sprite>(std::move(name), std::move(texture), whole);
}

std::shared_ptr<Sprite> SpriteAtlas::GetSprite(std::string_view name) const {
  for (const auto& s : sprites_)
    if (s->name() == name) return s;
  return nullptr;
}

namespace {
std::shared_ptr<Sprite> GetSpriteByName(SpriteAtlas* a, std::string name) { return a->GetSprite(name); }
}  // namespace

QUEN_DEFINE_TYPE(Sprite, "Engine.Sprite", Object) {
  type.Property<&Sprite::texture>("texture");
  type.Property<&Sprite::rect>("rect");
  type.Property<&Sprite::pivot>("pivot");
  type.Property<&Sprite::border>("border");
  type.ScriptField<&Sprite::pixelsPerUnit>("pixelsPerUnit");
}

QUEN_DEFINE_TYPE(SpriteAtlas, "Engine.U2D.SpriteAtlas", Object) {
  type.Method<&GetSpriteByName>("GetSprite");
  type.Property<&SpriteAtlas::spriteCount>("spriteCount");
}

}  // namespace quen::engine
