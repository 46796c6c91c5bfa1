#include "download/download_records.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fmt/format.h>

#include <unordered_map>

namespace quen::download {
namespace {

using rapidjson::Value;

rapidjson::Document Parse(std::string_view json, const char* what) {
  rapidjson::Document doc;
  // Iterative parsing: deeply nested input must not exhaust the stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
  if (doc.HasParseError())
    throw RecordError(fmt::format("{}: {} at offset {}", what, rapidjson::GetParseError_En(doc.GetParseError()),
                                  doc.GetErrorOffset()));
  if (!doc.IsObject()) throw RecordError(fmt::format("{}: not a JSON object", what));
  return doc;
}

void ReadString(const Value& obj, const char* key, std::string& out, std::string_view where) {
  auto it = obj.FindMember(key);
  if (it == obj.MemberEnd() || it->value.IsNull()) return;
  if (!it->value.IsString()) throw RecordError(fmt::format("{}: \"{}\" is not a string", where, key));
  out.assign(it->value.GetString(), it->value.GetStringLength());
}

void ReadBool(const Value& obj, const char* key, bool& out, std::string_view where) {
  auto it = obj.FindMember(key);
  if (it == obj.MemberEnd() || it->value.IsNull()) return;
  if (!it->value.IsBool()) throw RecordError(fmt::format("{}: \"{}\" is not a boolean", where, key));
  out = it->value.GetBool();
}

const Value* ReadArray(const Value& obj, const char* key, std::string_view where) {
  auto it = obj.FindMember(key);
  if (it == obj.MemberEnd() || it->value.IsNull()) return nullptr;
  if (!it->value.IsArray()) throw RecordError(fmt::format("{}: \"{}\" is not an array", where, key));
  return &it->value;
}

void Put(rapidjson::Writer<rapidjson::StringBuffer>& w, const char* key, const std::string& v) {
  w.Key(key);
  w.String(v.data(), static_cast<rapidjson::SizeType>(v.size()));
}

}  // namespace

DownloadManifestModel_quen DownloadManifestModel_quen::FromJson(std::string_view json) {
  rapidjson::Document doc = Parse(json, "manifest");
  DownloadManifestModel_quen m;
  if (const Value* assets = ReadArray(doc, "assets", "manifest")) {
    m.assets.reserve(assets->Size());
    for (rapidjson::SizeType i = 0; i < assets->Size(); ++i) {
      const Value& a = (*assets)[i];
      std::string where = fmt::format("manifest assets[{}]", i);
      if (!a.IsObject()) throw RecordError(where + ": not an object");
      auto asset = std::make_shared<AssetModel>();
      ReadString(a, "path", asset->path, where);
      ReadString(a, "md5", asset->md5, where);
      ReadBool(a, "isCompleted", asset->isCompleted, where);
      m.assets.push_back(std::move(asset));
    }
  }
  ReadString(doc, "engineVersion", m.engineVersion, "manifest");
  ReadString(doc, "packageUrl", m.packageUrl, "manifest");
  ReadString(doc, "remoteManifestUrl", m.remoteManifestUrl, "manifest");
  ReadString(doc, "remoteVersionUrl", m.remoteVersionUrl, "manifest");
  ReadString(doc, "version", m.version, "manifest");
  return m;
}

std::string DownloadManifestModel_quen::ToJson() const {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  w.Key("assets");
  w.StartArray();
  for (const auto& a : assets) {
    w.StartObject();
    Put(w, "path", a->path);
    Put(w, "md5", a->md5);
    w.Key("isCompleted");
    w.Bool(a->isCompleted);
    w.EndObject();
  }
  w.EndArray();
  Put(w, "engineVersion", engineVersion);
  Put(w, "packageUrl", packageUrl);
  Put(w, "remoteManifestUrl", remoteManifestUrl);
  Put(w, "remoteVersionUrl", remoteVersionUrl);
  Put(w, "version", version);
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

void ManifestJsonWriter::Prepare(const DownloadManifestModel_quen& manifest) {
  asset_heads_.clear();
  asset_heads_.reserve(manifest.assets.size());
  DownloadManifestModel_quen one;
  one.assets.push_back(std::make_shared<AssetModel>());
  for (const auto& a : manifest.assets) {
    *one.assets[0] = *a;
    one.assets[0]->isCompleted = false;
    std::string json = one.ToJson();
    // {"assets":[{…,"isCompleted":false}],"engineVersion":"",…}: keep the asset object up to its
    // flag. The first '[' opens the array; the flag is the last "false}]" (texts may hold that
    // sequence, but only before it, and the empty fields after it cannot).
    size_t start = json.find('[') + 1;
    size_t end = json.rfind("false}]");
    asset_heads_.push_back(json.substr(start, end - start));
  }
  DownloadManifestModel_quen none = manifest;
  none.assets.clear();
  std::string json = none.ToJson();
  size_t open = json.find('[') + 1;
  head_ = json.substr(0, open);
  tail_ = json.substr(open);
  prepared_ = true;
}

std::string ManifestJsonWriter::Write(const DownloadManifestModel_quen& manifest) const {
  if (!prepared_ || manifest.assets.size() != asset_heads_.size()) return manifest.ToJson();
  size_t size = head_.size() + tail_.size();
  for (const auto& h : asset_heads_) size += h.size() + 7;
  std::string out;
  out.reserve(size);
  out += head_;
  for (size_t i = 0; i < asset_heads_.size(); ++i) {
    if (i) out += ',';
    out += asset_heads_[i];
    out += manifest.assets[i]->isCompleted ? "true}" : "false}";
  }
  out += tail_;
  return out;
}

DownloadManifestModel_quen DownloadManifestModel_quen::Clone() const {
  DownloadManifestModel_quen copy = *this;
  for (auto& a : copy.assets) a = std::make_shared<AssetModel>(*a);
  return copy;
}

DownloadingListModel DownloadingListModel::FromJson(std::string_view json) {
  rapidjson::Document doc = Parse(json, "downloading list");
  DownloadingListModel m;
  if (const Value* names = ReadArray(doc, "packageNameList", "downloading list")) {
    for (rapidjson::SizeType i = 0; i < names->Size(); ++i) {
      const Value& v = (*names)[i];
      if (!v.IsString()) throw RecordError(fmt::format("downloading list packageNameList[{}]: not a string", i));
      m.packageNameList.emplace_back(v.GetString(), v.GetStringLength());
    }
  }
  return m;
}

std::string DownloadingListModel::ToJson() const {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  w.Key("packageNameList");
  w.StartArray();
  for (const auto& n : packageNameList) w.String(n.data(), static_cast<rapidjson::SizeType>(n.size()));
  w.EndArray();
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

void ApplyCompleted(DownloadManifestModel_quen& manifest, const DownloadManifestModel_quen& completed) {
  // Path → MD5 of its first entry; emplace keeps the first, which is what a search in order finds.
  std::unordered_map<std::string_view, std::string_view> first;
  first.reserve(completed.assets.size());
  for (const auto& a : completed.assets) first.emplace(a->path, a->md5);
  for (auto& a : manifest.assets) {
    if (a->isCompleted) continue;
    auto it = first.find(a->path);
    if (it != first.end() && it->second == a->md5) a->isCompleted = true;
  }
}

void ApplyCompletedByWalk(DownloadManifestModel_quen& manifest, const DownloadManifestModel_quen& completed) {
  for (auto& a : manifest.assets) {
    if (a->isCompleted) continue;
    for (const auto& c : completed.assets) {
      if (c->path != a->path) continue;
      if (c->md5 == a->md5) a->isCompleted = true;
      break;
    }
  }
}

bool IsContainedRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace quen::download
