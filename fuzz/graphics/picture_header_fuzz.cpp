// Feeds arbitrary bytes to the PNG/JPEG header reader every backend checks before decoding: it
// must answer a size or an error, and the size limit must refuse what it says it refuses.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/graphics/graphics_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto picture = quen::engine::ReadPictureSize(std::span(data, size), &error);
  if (!picture) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (picture->width <= 0 || picture->height <= 0) std::abort();
  bool allowed = quen::engine::PictureSizeAllowed(*picture, &error);
  if (allowed && (picture->width > quen::engine::kMaxPictureSide || picture->height > quen::engine::kMaxPictureSide))
    std::abort();
  return 0;
}
