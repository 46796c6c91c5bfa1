#include "lua/asset_mapper.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "lua/scramble.h"
#include "platform/core/resources.h"
#include "platform/base/config.h"
#include "platform/base/log.h"

namespace quen {
namespace {

// "\r\n" → "\n", "\\" → "/", then split on "\n". A final line end gives a final empty line, as a
// plain split does; empty lines are skipped when entries are made.
std::vector<std::string> SplitLines(std::string_view text) {
  std::string norm;
  norm.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    norm.push_back(c == '\\' ? '/' : c);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = norm.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(norm.substr(start));
      break;
    }
    lines.push_back(norm.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

bool HasMappedExtension(std::string_view ext) {
  return ext == ".png" || ext == ".jpg" || ext == ".txt" || ext == ".lua" || ext == AssetMapper::kTemplateExtension ||
         ext == ".mp3";
}

// The last '.' of the file name (not of a folder), or npos.
size_t ExtensionStart(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return std::string::npos;
  return dot;
}

}  // namespace

void AssetMapper::ApplySettings() {
  auto& config = framework::Config::Global();
  if (config.Has("Vornkit.Lua", "Secret")) {
    std::string key = config.GetString("Vornkit.Lua", "Secret");
    if (lua_layer::IsValidSecret(key))
      SECRET = key;
    else
      log::Error("Setting Vornkit.Lua.Secret must be 13 decimal digits; keeping the built-in key");
  }
  try {
    IS_REMAME = config.GetBool("Vornkit.Lua", "Rename", IS_REMAME);
  } catch (const std::exception& e) {
    log::Error(e.what());
  }
}


void AssetMapper::Awake() {
  ApplySettings();
  BuildMap(srcAsset.text, dstAsset.text);
}

void AssetMapper::OnDestroy() {
  if (sInstance == this) sInstance = nullptr;
}

void AssetMapper::BuildMap(std::string_view srcText, std::string_view dstText) {
  sInstance = this;
  assetMap.clear();
  sourceMap.clear();
  arrSrcDir.clear();
  arrDstDir.clear();
  std::vector<std::string> src = SplitLines(srcText);
  std::vector<std::string> dst = SplitLines(dstText);
  if (src.size() != dst.size()) {
    log::Error(kFileCountNotSame);
    return;
  }
  if (!IS_REMAME) return;

  // Folder sections: the lines under a "-- Scene" or "-- Folder" header, the header included.
  std::string header;
  for (size_t i = 0; i < src.size(); ++i) {
    if (src[i].starts_with("-- ")) header = src[i];
    if (header == "-- Scene" || header == "-- Folder") {
      arrSrcDir.push_back(src[i]);
      arrDstDir.push_back(dst[i]);
    }
  }
  // Folder substitutions, last line first and, per line, last recorded folder first.
  for (size_t i = dst.size(); i-- > 0;)
    for (size_t k = arrSrcDir.size(); k-- > 0;) ReplaceAll(dst[i], arrSrcDir[k] + "/", arrDstDir[k] + "/");

  for (size_t i = 0; i < src.size(); ++i) {
    const std::string& from = src[i];
    const std::string& to = dst[i];
    if (from.empty() || to.empty() || from == to) continue;
    if (!assetMap.emplace(from, to).second) {
      log::Errorf("AssetMapper: logical path \"{}\" is listed twice (line {}); the first entry is kept", from, i + 1);
      continue;
    }
    sourceMap.emplace(to, from);
    size_t dot = ExtensionStart(from);
    if (dot == std::string::npos || !HasMappedExtension(std::string_view(from).substr(dot))) continue;
    size_t to_dot = ExtensionStart(to);
    std::string key = from.substr(0, dot);
    std::string value = to_dot == std::string::npos ? to : to.substr(0, to_dot);
    if (assetMap.emplace(key, value).second) sourceMap.emplace(std::move(value), std::move(key));  // only when not yet present
  }
}

namespace {

constexpr std::string_view kMapRoots[] = {"Product/Lua/", "Assets/Resources/", "Assets/BundleResources/"};

// The value of root + path in the map for the first of the roots that has it, and that root.
struct UnderRoot {
  std::string_view root;
  const std::string* value;
};
std::optional<UnderRoot> FindUnderRoots(const std::map<std::string, std::string>& map, const std::string& path) {
  for (std::string_view root : kMapRoots) {
    std::string key;
    key.reserve(root.size() + path.size());
    key.append(root).append(path);
    if (auto it = map.find(key); it != map.end()) return UnderRoot{root, &it->second};
  }
  return std::nullopt;
}

}  // namespace

std::string AssetMapper::getFilePath(const std::string& path) {
  if (!sInstance) return path;
  const auto& map = sInstance->assetMap;
  if (auto it = map.find(path); it != map.end()) return it->second;
  // The value without as many characters as the root has, whatever they are.
  if (auto found = FindUnderRoots(map, path))
    return found->value->size() >= found->root.size() ? found->value->substr(found->root.size()) : std::string();
  return path;
}

std::string AssetMapper::getSourcePath(const std::string& shipped) {
  if (!sInstance) return shipped;
  const auto& map = sInstance->sourceMap;
  if (auto it = map.find(shipped); it != map.end()) return it->second;
  if (auto found = FindUnderRoots(map, shipped); found && std::string_view(*found->value).starts_with(found->root))
    return found->value->substr(found->root.size());
  return shipped;
}

std::string AssetMapper::decrptLua(const std::string& filePath) {
  std::ifstream in(filePath, std::ios::binary);
  if (!in) throw std::runtime_error("Could not find file '" + filePath + "'");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decrptLuaByte(std::move(bytes));
}

std::string AssetMapper::decrptLuaByte(std::string bytes) {
  if (IS_REMAME) lua_layer::ScrambleInPlace(bytes, SECRET.get());
  return bytes;
}

std::string AssetMapper::decrptLuaTxt(std::string text) { return decrptLuaByte(std::move(text)); }

std::string AssetMapper::decrptLocalLua(const std::string& resourcePath) {
  std::optional<std::string> text = engine::BuiltinResources::LoadText(resourcePath);
  if (!text) return {};
  return decrptLuaTxt(std::move(*text));
}

std::string AssetMapper::Decrypt(std::string chars, const std::string& key) {
  lua_layer::ScrambleInPlace(chars, key);
  return chars;
}

std::string AssetMapper::Encrypt(std::string text, const std::string& key) {
  lua_layer::ScrambleInPlace(text, key);
  return text;
}

}  // namespace quen

namespace quen::engine {

void Json<LineListText>::Read(const rapidjson::Value& v, LineListText& out, LoadContext& ctx) {
  if (v.IsString()) {
    out.text.assign(v.GetString(), v.GetStringLength());
    return;
  }
  if (v.IsObject() && v.HasMember("resource") && v["resource"].IsString()) {
    std::string path = v["resource"].GetString();
    std::optional<std::string> text = BuiltinResources::LoadText(path);
    if (!text) ctx.Fail("no text resource \"" + path + "\"");
    out.text = std::move(*text);
    return;
  }
  ctx.Fail("expected the line list's text or {\"resource\": \"path\"}");
}

}  // namespace quen::engine
