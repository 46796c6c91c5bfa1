#include "platform/core/type_info.h"

#include "platform/core/object.h"

namespace quen::engine {

TypeInfo::TypeInfo(std::string full_name, std::type_index cpp_type, const TypeInfo* base)
    : full_name_(std::move(full_name)), cpp_type_(cpp_type), base_(base) {
  auto dot = full_name_.rfind('.');
  if (dot == std::string::npos) {
    name_ = full_name_;
  } else {
    name_ = full_name_.substr(dot + 1);
    namespace_ = full_name_.substr(0, dot);
  }
}

bool TypeInfo::IsComponent() const { return IsA(Component::StaticType()); }

std::vector<const FieldInfo*> TypeInfo::AllFields() const {
  std::vector<const FieldInfo*> out;
  if (base_) out = base_->AllFields();
  for (const auto& f : fields) out.push_back(&f);
  return out;
}

const FieldInfo* TypeInfo::FindField(std::string_view name) const {
  for (const TypeInfo* t = this; t; t = t->base_)
    for (const auto& f : t->fields)
      if (f.name == name) return &f;
  return nullptr;
}

TypeRegistry& TypeRegistry::Global() {
  static TypeRegistry registry;
  return registry;
}

void TypeRegistry::Add(const TypeInfo* type) {
  if (by_cpp_.count(type->CppType())) return;
  by_cpp_[type->CppType()] = type;
  by_name_.emplace(type->Name(), type);
  by_full_name_.emplace(type->FullName(), type);
  all_.push_back(type);
}

const TypeInfo* TypeRegistry::Find(std::type_index t) const {
  auto it = by_cpp_.find(t);
  return it == by_cpp_.end() ? nullptr : it->second;
}

const TypeInfo* TypeRegistry::FindByName(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

const TypeInfo* TypeRegistry::FindByFullName(std::string_view full_name) const {
  auto it = by_full_name_.find(full_name);
  return it == by_full_name_.end() ? nullptr : it->second;
}

const TypeInfo* TypeRegistry::FindAny(std::string_view name) const {
  if (auto t = FindByFullName(name)) return t;
  return FindByName(name);
}

}  // namespace quen::engine
