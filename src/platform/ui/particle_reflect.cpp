// What scripts and scenes see of particle systems.
#include "platform/core/type_builder.h"
#include "platform/ui/particle_system.h"

namespace quen::engine {

// The numbers repeat the enumerators of ParticleShape by hand, as the enums below do with theirs.
// Change an enumerator and its line here together, or a name will select a different value.
QUEN_DEFINE_ENUM(ParticleShapeTag, ParticleShape, "Engine.ParticleSystemShapeType") {
  type.EnumValue("Point", 0);
  type.EnumValue("Circle", 1);
  type.EnumValue("Cone", 2);
  type.EnumValue("Box", 3);
}
QUEN_DEFINE_ENUM(ParticleSpaceTag, ParticleSpace, "Engine.ParticleSystemSimulationSpace") {
  type.EnumValue("Local", 0);
  type.EnumValue("World", 1);
}
QUEN_DEFINE_ENUM(ParticleStopActionTag, ParticleStopAction, "Engine.ParticleSystemStopAction") {
  type.EnumValue("None", 0);
  type.EnumValue("Disable", 1);
  type.EnumValue("Destroy", 2);
}
QUEN_DEFINE_ENUM(RenderBlendTag, RenderBlend, "Engine.RenderBlend") {
  type.EnumValue("Normal", 0);
  type.EnumValue("Additive", 1);
  type.EnumValue("Multiply", 2);
}

// UI::MeshGraphic is named as the base to match the C++ class, whose PopulateMesh override
// supplies the mesh.
QUEN_DEFINE_TYPE(ParticleSystem, "Engine.ParticleSystem", UI::MeshGraphic) {
  using P = ParticleSystem;
  // The bounds keep authored values sane; the simulation bounds what scripts set as well.
  type.BoundedField<&P::duration>("duration", 0.001, 86400);
  type.Field<&P::looping>("looping");
  type.Field<&P::playOnAwake>("playOnAwake");
  type.BoundedField<&P::startDelay>("startDelay", 0, 86400);
  type.BoundedField<&P::startLifetime>("startLifetime", 0.001, 86400);
  // A negative speed is legal: Spawn multiplies the shape's direction by it, so the particle sets
  // off backwards.
  type.BoundedField<&P::startSpeed>("startSpeed", -1e6, 1e6);
  type.BoundedField<&P::startSize>("startSize", 0, 1e5);
  type.BoundedField<&P::startRotation>("startRotation", -1e6, 1e6);
  type.BoundedField<&P::rotationSpeed>("rotationSpeed", -1e6, 1e6);
  type.Field<&P::startColor>("startColor");
  type.Field<&P::startColor2>("startColor2");
  type.Field<&P::randomColor>("randomColor");
  type.Field<&P::gravity>("gravity");
  // At 0 the system freezes without being paused, because Step ignores a step of no length.
  type.BoundedField<&P::simulationSpeed>("simulationSpeed", 0, 100);
  type.Field<&P::simulationSpace>("simulationSpace");
  // The upper bound is the same constant that liveCap() clamps to, so authored and running limits
  // agree.
  type.BoundedField<&P::maxParticles>("maxParticles", 0, kMaxLiveParticles);
  // Only Play reads the seed, when it starts a run, so a new value has no effect on a run under
  // way.
  type.Field<&P::randomSeed>("randomSeed");
  type.Field<&P::stopAction>("stopAction");
  type.BoundedField<&P::rateOverTime>("rateOverTime", 0, 1e6);
  // Each burst is read by Json<ParticleBurst>, which rejects values out of range. AddBurst below
  // clamps its arguments instead.
  type.SceneField<&P::bursts>("bursts");
  type.Field<&P::shape>("shape");
  type.BoundedField<&P::radius>("radius", 0, 1e6);
  type.BoundedField<&P::radiusThickness>("radiusThickness", 0, 1);
  // Degrees to each side of the y axis, so 180 covers every direction.
  type.BoundedField<&P::angle>("angle", 0, 180);
  type.Field<&P::boxSize>("boxSize");
  type.SceneField<&P::colorOverLifetime>("colorOverLifetime");
  type.SceneField<&P::sizeOverLifetime>("sizeOverLifetime");
  type.Field<&P::sprite>("sprite");
  type.Field<&P::texture>("texture");
  type.Field<&P::blend>("blend");
  type.Method<&P::Play>("Play");
  type.Method<&P::Stop>("Stop");
  type.Method<&P::Pause>("Pause");
  type.Method<&P::Clear>("Clear");
  type.Method<&P::Emit>("Emit");
  type.Method<&P::Simulate>("Simulate");
  type.Method<&P::AddBurst>("AddBurst");
  type.Method<&P::ClearBursts>("ClearBursts");
  // These have a getter and no setter; the state behind them changes through the methods above and
  // the simulation itself.
  type.Property<&P::isPlaying>("isPlaying");
  type.Property<&P::isPaused>("isPaused");
  type.Property<&P::isEmitting>("isEmitting");
  type.Property<&P::isStopped>("isStopped");
  type.Property<&P::particleCount>("particleCount");
  type.Property<&P::time>("time");
}

}  // namespace quen::engine
