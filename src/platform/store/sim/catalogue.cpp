#include "platform/store/sim/catalogue.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <fmt/format.h>

#include <set>

namespace quen::engine::purchasing {
namespace {

bool IsCurrencyCode(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

std::string_view Text(const rapidjson::Value& object, const char* key) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsString()) return {};
  return {it->value.GetString(), it->value.GetStringLength()};
}

// Reads one entry; returns the reason it is refused, or empty.
std::string ReadEntry(const rapidjson::Value& v, CatalogueEntry& out) {
  if (!v.IsObject()) return "not an object";
  auto id = v.FindMember("id");
  if (id == v.MemberEnd() || !id->value.IsString() || id->value.GetStringLength() == 0) return "no id";
  out.id = id->value.GetString();
  if (auto ids = v.FindMember("storeIds"); ids != v.MemberEnd()) {
    if (!ids->value.IsObject()) return "storeIds is not an object";
    for (const auto& m : ids->value.GetObject()) {
      if (!m.value.IsString() || m.value.GetStringLength() == 0)
        return fmt::format("storeIds.{} is not a non-empty string", m.name.GetString());
      out.storeIds.emplace(m.name.GetString(), m.value.GetString());
    }
  }
  auto type = ProductTypeFromName(Text(v, "type"));
  if (!type) return fmt::format("unknown type \"{}\"", Text(v, "type"));
  out.type = *type;
  out.price = Text(v, "price");
  if (out.price.empty()) return "no price";
  auto micros = v.FindMember("priceMicros");
  if (micros == v.MemberEnd() || !micros->value.IsInt64() || micros->value.GetInt64() < 0)
    return "bad priceMicros (a whole number of millionths, 0 or more)";
  out.priceMicros = micros->value.GetInt64();
  out.currency = Text(v, "currency");
  if (!IsCurrencyCode(out.currency)) return fmt::format("bad currency \"{}\" (three capital letters)", out.currency);
  out.title = Text(v, "title");
  out.description = Text(v, "description");
  if (auto a = v.FindMember("available"); a != v.MemberEnd()) {
    if (!a->value.IsBool()) return "available is not true or false";
    out.available = a->value.GetBool();
  }
  return {};
}

}  // namespace

std::string_view CatalogueEntry::IdIn(std::string_view store) const {
  auto it = storeIds.find(store);
  return it == storeIds.end() ? std::string_view(id) : std::string_view(it->second);
}

const CatalogueEntry* Catalogue::Find(std::string_view store, std::string_view storeSpecificId) const {
  for (const auto& e : entries)
    if (e.IdIn(store) == storeSpecificId) return &e;
  return nullptr;
}

Catalogue ParseCatalogue(std::string_view json, std::string_view source) {
  Catalogue out;
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError()) {
    out.errors.push_back(fmt::format("{}: not JSON at offset {}: {}", source, doc.GetErrorOffset(),
                                     rapidjson::GetParseError_En(doc.GetParseError())));
    return out;
  }
  const rapidjson::Value* products = nullptr;
  if (doc.IsObject())
    if (auto it = doc.FindMember("products"); it != doc.MemberEnd() && it->value.IsArray()) products = &it->value;
  if (!products) {
    out.errors.push_back(fmt::format("{}: no \"products\" list", source));
    return out;
  }
  std::set<std::string, std::less<>> seen;
  size_t index = 0;
  for (const auto& v : products->GetArray()) {
    CatalogueEntry entry;
    std::string why = ReadEntry(v, entry);
    if (why.empty() && !seen.insert(entry.id).second) why = "the id is given twice (the first entry is kept)";
    if (!why.empty()) {
      std::string named = entry.id.empty() ? "" : fmt::format(" (\"{}\")", entry.id);
      out.errors.push_back(fmt::format("{}: product #{}{}: {}; left out", source, index, named, why));
    } else {
      out.entries.push_back(std::move(entry));
    }
    ++index;
  }
  return out;
}

}  // namespace quen::engine::purchasing
