// VnSerializeMaterial: the stored description of a material (its shader and property values, as
// text) that the material loader turns into a material at run time. Stored with the packed assets
// as JSON:
//   {"MaterialName": "Gold", "ShaderName": "UI/Default", "ShaderPath": "Shaders/UIDefault",
//    "Props": [{"Type": 1, "PropName": "_Color", "PropValue": "1,0.8,0.2,1"}]}
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"

namespace quen::Vornic {

enum class ShaderType : int { Texture = 0, Color = 1, Range = 2, Vector = 3, RenderTexture = 4 };

class VnSerializeMaterialProperty : public engine::Reflected {
  QUEN_REFLECT(VnSerializeMaterialProperty)
 public:
  ShaderType Type = ShaderType::Texture;
  std::string PropName;
  std::string PropValue;
};

class VnSerializeMaterial : public engine::Object {
  QUEN_REFLECT(VnSerializeMaterial)
 public:
  std::string MaterialName;
  std::string ShaderName;
  std::string ShaderPath;
  std::vector<std::shared_ptr<VnSerializeMaterialProperty>> Props;

  // The record from its JSON; null with `error` naming the file and the JSON path otherwise.
  static std::shared_ptr<VnSerializeMaterial> FromJson(std::string_view json, std::string_view file, std::string* error);
};

struct ShaderTypeTag { static const engine::TypeInfo& StaticType(); };

}  // namespace quen::Vornic
