#include "platform/graphics/graphics_types.h"

#include "platform/core/core_types.h"
#include "platform/graphics/font.h"
#include "platform/graphics/sprite.h"
#include "platform/graphics/texture.h"

namespace quen::engine {

const TypeTable& GraphicsTypes() {
  static const TypeTable table{
      "graphics",
      {&CoreTypes},
      {&Texture2D::StaticType, &Sprite::StaticType, &SpriteAtlas::StaticType, &Font::StaticType},
      &RegisterFontLoader,
  };
  return table;
}

}  // namespace quen::engine
