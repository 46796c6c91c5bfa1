#include "assets/particle_cache_manager.h"

#include "lua/asset_mapper.h"
#include "platform/core/resources.h"

namespace quen {

ParticleCacheManager_quen* ParticleCacheManager_quen::getInstance() {
  return engine::FindRecordedComponent<ParticleCacheManager_quen>(m_pMainObject, m_pContainer);
}

void ParticleCacheManager_quen::Awake() {
  m_pMainObject = gameObject()->weak_from_this();
  m_pContainer = std::weak_ptr<engine::Reflected>();
}

engine::GameObject* ParticleCacheManager_quen::NewParticle(const std::string& path) {
  const std::string mapped = AssetMapper::getFilePath(path);
  std::shared_ptr<engine::ObjectTree>& tree = m_pParticleDic[mapped];
  if (!tree) {
    if (!engine::BuiltinResources::HasLoader<engine::ObjectTree>()) engine::RegisterTemplateLoader();
    tree = engine::BuiltinResources::Load<engine::ObjectTree>(mapped);
  }
  if (!tree) {
    m_pParticleDic.erase(mapped);
    return nullptr;
  }
  return engine::Instantiate(*tree);
}

}  // namespace quen
