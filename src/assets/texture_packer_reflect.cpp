// What scripts see of the sprite cache.
#include "assets/texture_packer_loader.h"
#include "platform/core/type_builder.h"
#include "platform/lua/coroutine.h"

namespace quen {
namespace {

using Prepared = std::shared_ptr<lua::PreparedTask>;
Prepared Prepare(engine::Task task) { return std::make_shared<lua::PreparedTask>(std::move(task)); }

Prepared ImageAct(TexturePackerLoader_quen* l, std::vector<std::string> p) { return Prepare(l->preLoadImageAct(std::move(p))); }
Prepared PackAct(TexturePackerLoader_quen* l, std::vector<std::string> p) { return Prepare(l->preLoadPackImageAct(std::move(p))); }
Prepared DownloadImageAct(TexturePackerLoader_quen* l, std::vector<std::string> p) {
  return Prepare(l->preLoadDownloadImageAct(std::move(p)));
}
Prepared DownloadPackAct(TexturePackerLoader_quen* l, std::vector<std::string> p, bool isGame) {
  return Prepare(l->preLoadDownloadPackImageAct(std::move(p), isGame));
}
TexturePackerLoader_quen* TexturePacker() { return TexturePackerLoader_quen::getInstance(); }

}  // namespace

QUEN_DEFINE_TYPE(TexturePackerLoader_quen, "TexturePackerLoader_quen", engine::Behaviour) {
  using T = TexturePackerLoader_quen;
  type.ScriptField<&T::m_pAtlasDic>("m_pAtlasDic");
  type.ScriptField<&T::m_pSpriteDic>("m_pSpriteDic");
  type.Field<&T::loadingImgCount>("loadingImgCount");
  type.Field<&T::loadingPackCount>("loadingPackCount");
  type.StaticMethod<&TexturePacker>("getInstance");
  type.Method<&T::LoadSpriteFromDownloadPath>("LoadSpriteFromDownloadPath");
  type.Method<&T::LoadSpritePackFromDownloadPath>("LoadSpritePackFromDownloadPath");
  type.Method<&T::LoadSprite>("LoadSprite");
  type.Method<&T::PreloadAtlas>("PreloadAtlas");
  type.Method<&T::LoadAtlasSprite>("LoadAtlasSprite");
  type.Method<&T::GetSpriteInAtlas>("GetSpriteInAtlas");
  type.Method<&T::DeleteAtlas>("DeleteAtlas");
  type.Method<&T::setSpriteBorder>("setSpriteBorder");
  type.Method<&T::setSpriteBorderInPack>("setSpriteBorderInPack");
  type.Method<&T::preLoadImage>("preLoadImage");
  type.Method<&ImageAct>("preLoadImageAct");
  type.Method<&T::preLoadPackImage>("preLoadPackImage");
  type.Method<&PackAct>("preLoadPackImageAct");
  type.Method<&T::preLoadDownloadImage>("preLoadDownloadImage");
  type.Method<&DownloadImageAct>("preLoadDownloadImageAct");
  type.Method<&T::preLoadDownloadPackImage>("preLoadDownloadPackImage");
  type.Method<&DownloadPackAct>("preLoadDownloadPackImageAct");
  type.Method<&T::getLoadingImgCount>("getLoadingImgCount");
  type.Method<&T::getLoadingPackCount>("getLoadingPackCount");
  type.Method<&T::clearCache>("clearCache");
}

}  // namespace quen
