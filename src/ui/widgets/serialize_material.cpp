#include "ui/widgets/serialize_material.h"

#include <rapidjson/document.h>

#include <fmt/format.h>

namespace quen::Vornic {

std::shared_ptr<VnSerializeMaterial> VnSerializeMaterial::FromJson(std::string_view json, std::string_view file,
                                                                   std::string* error) {
  auto fail = [&](const std::string& where, const std::string& why) -> std::shared_ptr<VnSerializeMaterial> {
    if (error) *error = fmt::format("{}: {}{}", file, where.empty() ? "" : where + ": ", why);
    return nullptr;
  };
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError()) return fail("", fmt::format("not JSON (at offset {})", doc.GetErrorOffset()));
  if (!doc.IsObject()) return fail("", "expected an object");
  auto record = std::make_shared<VnSerializeMaterial>();
  auto text = [&](const rapidjson::Value& o, const char* key, std::string& out, const std::string& where) {
    auto it = o.FindMember(key);
    if (it == o.MemberEnd()) return true;
    if (!it->value.IsString()) return false;
    out.assign(it->value.GetString(), it->value.GetStringLength());
    (void)where;
    return true;
  };
  if (!text(doc, "MaterialName", record->MaterialName, "") || !text(doc, "ShaderName", record->ShaderName, "") ||
      !text(doc, "ShaderPath", record->ShaderPath, ""))
    return fail("", "MaterialName, ShaderName and ShaderPath are texts");
  record->set_name(record->MaterialName);
  if (auto props = doc.FindMember("Props"); props != doc.MemberEnd()) {
    if (!props->value.IsArray()) return fail("/Props", "expected an array");
    for (rapidjson::SizeType i = 0; i < props->value.Size(); ++i) {
      const auto& p = props->value[i];
      std::string where = fmt::format("/Props/{}", i);
      if (!p.IsObject()) return fail(where, "expected an object");
      auto prop = std::make_shared<VnSerializeMaterialProperty>();
      if (auto t = p.FindMember("Type"); t != p.MemberEnd()) {
        if (!t->value.IsInt() || t->value.GetInt() < 0 || t->value.GetInt() > 4)
          return fail(where + "/Type", "expected a shader type from 0 to 4");
        prop->Type = static_cast<ShaderType>(t->value.GetInt());
      }
      if (!text(p, "PropName", prop->PropName, where) || !text(p, "PropValue", prop->PropValue, where))
        return fail(where, "PropName and PropValue are texts");
      record->Props.push_back(std::move(prop));
    }
  }
  return record;
}

}  // namespace quen::Vornic
