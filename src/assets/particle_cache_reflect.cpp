// What scripts see of the particle cache.
#include "assets/particle_cache_manager.h"
#include "platform/core/type_builder.h"

namespace quen {
namespace {
// Forwards to the class's own lookup on each call and keeps no pointer, so a script's getInstance
// gives whatever manager that lookup finds at that moment.
ParticleCacheManager_quen* ParticleCache() { return ParticleCacheManager_quen::getInstance(); }
}  // namespace

QUEN_DEFINE_TYPE(ParticleCacheManager_quen, "ParticleCacheManager_quen", engine::Behaviour) {
  type.StaticMethod<&ParticleCache>("getInstance");
  type.Method<&ParticleCacheManager_quen::NewParticle>("NewParticle");
  type.Method<&ParticleCacheManager_quen::clearCache>("clearCache");
}

}  // namespace quen
