// What scripts see of textures.
#include "platform/core/type_builder.h"
#include "platform/graphics/texture.h"

namespace quen::engine {
namespace {

Bytes EncodePng(Texture2D* t) { return t->EncodeToPNG(); }
bool LoadImageBytes(Texture2D* t, Bytes data) { return t->LoadImage(data); }
// Pixels are written straight into the texture; Apply is kept for scripts that call it.
void Apply(Texture2D*) {}

}  // namespace

QUEN_DEFINE_ROOT_TYPE(Texture2D, "Engine.Texture2D") {
  type.Constructor<int, int>();
  type.Property<&Texture2D::name, &Texture2D::set_name>("name");
  type.Property<&Texture2D::width>("width");
  type.Property<&Texture2D::height>("height");
  type.Property<&Texture2D::format>("format");
  type.Property<&Texture2D::isReadable>("isReadable");
  type.Method<&EncodePng>("EncodeToPNG");
  type.Method<&LoadImageBytes>("LoadImage");
  type.Method<&Texture2D::GetPixel>("GetPixel");
  type.Method<&Texture2D::SetPixel>("SetPixel");
  type.Method<&Texture2D::FillRect>("FillRect");
  type.Method<&Apply>("Apply");
}

}  // namespace quen::engine
