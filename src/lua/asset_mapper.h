// The name map from logical asset paths to the paths the assets ship under, and the scrambling
// routine of the scripts. A scene component: the two line lists are authored on its scene object
// and the map is built once, when the component is created.
//
// Settings (framework configuration, section "Vornkit.Lua"):
//   Secret = 13 decimal digits   the scrambling key; must match the key the scripts were scrambled
//                                with (`quen scramble --key`). Default: kDefaultSecret.
//   Rename = on|off              IS_REMAME: build the map and descramble scripts. Default on.
#pragma once

#include <map>
#include "platform/core/runtime.h"
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/serialize.h"

namespace quen {

// The text of a line list. Authored as a string, or as {"resource": "path"} naming a text file of
// the built-in resources.
struct LineListText {
  std::string text;
};

class AssetMapper : public engine::Behaviour {
  QUEN_REFLECT(AssetMapper)
 public:
  static constexpr std::string_view kDefaultSecret = "4071936285017";
  static constexpr std::string_view kFileCountNotSame = "------------------- File Count Not Same --------------- ";
  // The file ending of object templates (as the window templates use it).
  static constexpr std::string_view kTemplateExtension = ".prefab";

  static inline engine::RunLocal<std::string> SECRET{std::string(kDefaultSecret)};
  static inline engine::RunLocal<bool> IS_REMAME{true};
  static inline engine::RunLocal<AssetMapper*> sInstance{nullptr};

  LineListText srcAsset, dstAsset;
  std::map<std::string, std::string> assetMap;
  // The map read backwards, shipped path → logical path: what reports show a renamed file as.
  std::map<std::string, std::string> sourceMap;
  std::vector<std::string> arrSrcDir, arrDstDir;
  std::vector<std::string> arrResSrcDir, arrResDstDir;

  void Awake() override;
  void OnDestroy() override;

  // Reads SECRET and IS_REMAME from the framework configuration (a bad key is logged and the
  // default kept).
  static void ApplySettings();

  static std::string getFilePath(const std::string& path);
  // The reverse of getFilePath: the logical path a shipped path was mapped from (under the same
  // roots), or the path itself when it is no shipped path of the map.
  static std::string getSourcePath(const std::string& shipped);
  static std::string decrptLua(const std::string& filePath);
  static std::string decrptLuaByte(std::string bytes);
  static std::string decrptLuaTxt(std::string text);
  static std::string decrptLocalLua(const std::string& resourcePath);
  // The routine in both directions. Text that is not valid UTF-8 raises ScrambleError.
  static std::string Decrypt(std::string chars, const std::string& key);
  static std::string Encrypt(std::string text, const std::string& key);

  // Builds the map from the two lists' texts (the creation callback runs this on the authored lists).
  void BuildMap(std::string_view srcText, std::string_view dstText);
};

}  // namespace quen

namespace quen::engine {
template <>
struct Json<LineListText> {
  static void Read(const rapidjson::Value& v, LineListText& out, LoadContext& ctx);
};
}  // namespace quen::engine
