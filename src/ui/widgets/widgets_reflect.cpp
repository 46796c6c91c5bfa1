// What scripts see of the widgets.
#include "platform/core/type_builder.h"
#include "ui/widgets/font_manager.h"
#include "ui/widgets/serialize_material.h"

namespace quen {
namespace {
FontManager* Instance() { return FontManager::getInstance(); }
}  // namespace

QUEN_DEFINE_TYPE(FontManager, "FontManager", engine::Behaviour) {
  type.Field<&FontManager::fontList>("fontList");
  type.Field<&FontManager::fontNameList>("fontNameList");
  type.StaticMethod<&Instance>("getInstance");
  type.Method<&FontManager::getDefaultFont>("getDefaultFont");
  type.Method<&FontManager::getFont>("getFont");
  type.Method<&FontManager::loadFont>("loadFont");
  type.Method<&FontManager::createText>("createText");
  type.Method<&FontManager::createTextByFontName>("createTextByFontName");
  type.Method<&FontManager::createBMFontText>("createBMFontText");
}

namespace Vornic {

QUEN_DEFINE_TAG_TYPE(ShaderTypeTag, "Vornic.ShaderType") {
  type.EnumValue("Texture", 0).EnumValue("Color", 1).EnumValue("Range", 2).EnumValue("Vector", 3).EnumValue("RenderTexture", 4);
}

QUEN_DEFINE_ROOT_TYPE(VnSerializeMaterialProperty, "Vornic.VnSerializeMaterialProperty") {
  type.Field<&VnSerializeMaterialProperty::Type>("Type");
  type.Field<&VnSerializeMaterialProperty::PropName>("PropName");
  type.Field<&VnSerializeMaterialProperty::PropValue>("PropValue");
}

QUEN_DEFINE_TYPE(VnSerializeMaterial, "Vornic.VnSerializeMaterial", engine::Object) {
  type.Field<&VnSerializeMaterial::MaterialName>("MaterialName");
  type.Field<&VnSerializeMaterial::ShaderName>("ShaderName");
  type.Field<&VnSerializeMaterial::ShaderPath>("ShaderPath");
  type.ScriptField<&VnSerializeMaterial::Props>("Props");
}

}  // namespace Vornic
}  // namespace quen
