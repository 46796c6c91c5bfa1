#include "platform/graphics/null/null_graphics.h"

namespace quen::engine {

bool NullGraphicsBackend::DecodePicture(std::span<const uint8_t> encoded, DecodedPicture& out, std::string* error) {
  auto size = ReadPictureSize(encoded, error);
  if (!size || !PictureSizeAllowed(*size, error)) return false;
  out.width = size->width;
  out.height = size->height;
  out.rgba.clear();
  return true;
}

}  // namespace quen::engine
