// ParticleCacheManager_quen: fresh instances of particle effects. Each effect is an object
// template of the built-in resources (a ".prefab" tree, found through the asset path map); its
// template is loaded once and kept, and every request makes a new copy of it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/core/object.h"
#include "platform/core/runtime.h"
#include "platform/core/scene_loader.h"

namespace quen {

class ParticleCacheManager_quen : public engine::Behaviour {
  QUEN_REFLECT(ParticleCacheManager_quen)
 public:
  // Mapped resource path → template.
  std::map<std::string, std::shared_ptr<engine::ObjectTree>> m_pParticleDic;

  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pMainObject{};
  static inline engine::RunLocal<std::weak_ptr<engine::Reflected>> m_pContainer{};
  static ParticleCacheManager_quen* getInstance();

  void Awake() override;

  // A new copy of the template at `path` (no parent: the caller places it), or null when the
  // resources hold no template there; the next request tries again.
  engine::GameObject* NewParticle(const std::string& path);
  // Forgets the templates; copies already made stay.
  void clearCache() { m_pParticleDic.clear(); }
};

}  // namespace quen
