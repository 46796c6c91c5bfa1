// TexturePackerLoader_quen: the app's sprite cache. Pictures become sprites once and are kept by
// path, from two sources: downloaded content under the download root (single pictures, PNG else
// JPG, and TexturePacker sheets: path + ".png" with path + ".tpsheet"), and the app's built-in
// resources (mapped through the asset path map). Each can be loaded at once or preloaded by a task
// that spreads the work over frames and counts a counter down to 0.
//
// The download root, the download manager's picture loading and the texture format come from the
// layers above through the asset sources' hooks (assets/asset_sources.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets/tpsheet.h"
#include "platform/core/object.h"
#include "platform/core/runtime.h"
#include "platform/graphics/sprite.h"

namespace quen {

class TexturePackerLoader_quen : public engine::Behaviour {
  QUEN_REFLECT(TexturePackerLoader_quen)
 public:
  // One sheet line as scripts may see it; x2 and y2 hold the width and height.
  struct tpdata {
    std::string name;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    float px = 0, py = 0;
  };

  std::map<std::string, std::vector<std::shared_ptr<engine::Sprite>>> m_pAtlasDic;
  std::map<std::string, std::shared_ptr<engine::Sprite>> m_pSpriteDic;
  int32_t loadingImgCount = 0;
  int32_t loadingPackCount = 0;

  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pMainObject{};
  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pContainer{};
  static TexturePackerLoader_quen* getInstance();

  void Awake() override;

  std::shared_ptr<engine::Sprite> LoadSpriteFromDownloadPath(const std::string& _spritePath, bool isGame);
  void LoadSpritePackFromDownloadPath(const std::string& filePath, bool isGame);
  std::shared_ptr<engine::Sprite> LoadSprite(const std::string& _spritePath);
  void PreloadAtlas(const std::string& _spriteAtlasPath);
  std::shared_ptr<engine::Sprite> LoadAtlasSprite(const std::string& _spriteAtlasPath, const std::string& _spriteName);
  std::vector<std::string> GetSpriteInAtlas(const std::string& _spriteAtlasPath);
  void DeleteAtlas(const std::string& _spriteAtlasPath);
  void setSpriteBorder(const std::string& _spritePath, engine::Vector4 vec);
  void setSpriteBorderInPack(const std::string& _spriteAtlasPath, const std::string& _spriteName, engine::Vector4 vec);

  void preLoadImage(std::vector<std::string> paths);
  engine::Task preLoadImageAct(std::vector<std::string> paths);
  void preLoadPackImage(std::vector<std::string> paths);
  engine::Task preLoadPackImageAct(std::vector<std::string> paths);
  void preLoadDownloadImage(std::vector<std::string> paths);
  engine::Task preLoadDownloadImageAct(std::vector<std::string> paths);
  void preLoadDownloadPackImage(std::vector<std::string> paths, bool isGame);
  engine::Task preLoadDownloadPackImageAct(std::vector<std::string> paths, bool isGame);
  int32_t getLoadingImgCount() const { return loadingImgCount; }
  int32_t getLoadingPackCount() const { return loadingPackCount; }
  void clearCache();

  std::string GetLocalPath(const std::string& spritePath, bool isGame);
  std::shared_ptr<engine::Sprite> FindSpriteFromBuffer(const std::string& _spriteAtlasPath, const std::string& _spriteName);
  static std::shared_ptr<engine::Sprite> SpriteFormAtlas(const std::vector<std::shared_ptr<engine::Sprite>>& _atlas,
                                                         const std::string& _spriteName);
  // The sheet's lines as records.
  static std::vector<tpdata> ParseSheet(const std::string& text);

 private:
  // Cuts the sprites of a sheet from its picture; a line whose rectangle leaves the picture is
  // logged with the file and line and left out.
  std::vector<std::shared_ptr<engine::Sprite>> CutSheet(const std::vector<TpSheetLine>& lines,
                                                         const std::shared_ptr<engine::Texture2D>& texture,
                                                         const std::string& file);
  std::vector<std::shared_ptr<engine::Sprite>> LoadBuiltinAtlas(const std::string& mappedPath);
  int TextureFormat() const;
};

}  // namespace quen
