// Reading atlas text from untrusted bytes, then mapping texture coordinates of every region:
// errors are fine, crashes and unbounded allocation are not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/spine/atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto atlas = quen::spine::Atlas::Parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.atlas");
    for (const auto& r : atlas->regions()) {
      const auto& page = atlas->page_of(r);
      r.MapUV(0.5f, 0.5f, page.width, page.height);
    }
    if (!atlas->pages().empty()) atlas->SetPageSize(0, 256, 256);
  } catch (const quen::spine::SpineError&) {
  }
  return 0;
}
