// What scripts see of textures.
#include "platform/core/type_builder.h"
#include "platform/graphics/texture.h"

namespace quen::engine {
namespace {

Bytes EncodePng(Texture2D* t) { return t->EncodeToPNG(); }
bool LoadImageBytes(Texture2D* t, Bytes data) { return t->LoadImage(data); }

}  // namespace

QUEN_DEFINE_ROOT_TYPE(Texture2D, "Engine.Texture2D") {
  type.Constructor<int, int>();
  type.Property<&Texture2D::width>("width");
  type.Property<&Texture2D::height>("height");
  type.Property<&Texture2D::format>("format");
  type.Property<&Texture2D::isReadable>("isReadable");
  type.Method<&EncodePng>("EncodeToPNG");
  type.Method<&LoadImageBytes>("LoadImage");
}

}  // namespace quen::engine
