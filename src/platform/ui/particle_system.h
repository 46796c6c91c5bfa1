// ParticleSystem: an emitter of short-lived quads on a canvas, authored in scenes and templates,
// simulated on the frame clock and drawn by the renderer as one mesh.
//
// A system plays for `duration` seconds after a start delay, looping or once. It emits
// `rateOverTime` particles per second and its bursts (so many at a time, repeated `cycles` times
// `interval` apart). Each particle starts at a point of the shape (point, circle, cone, box), moving
// at a speed drawn from its range along the shape's direction, with a lifetime, size, rotation,
// spin and colour drawn from theirs; it falls with `gravity`, and its colour and size follow the
// curves over its life. Ranges are [min, max]. Positions are the rectangle's local units (y up),
// kept in the emitter's space (they move with it) or in the world's (they stay where they were
// emitted).
//
// Randomness comes from a generator of its own seeded with `randomSeed` whenever the system starts
// playing, so a headless run draws the same particles every time. Live particles are capped at
// maxParticles, itself at most kMaxLiveParticles: a template cannot make a system allocate more,
// and what it would emit past the cap is dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/serialize.h"
#include "platform/ui/ui_components.h"

namespace quen::engine {

inline constexpr int kMaxLiveParticles = 100000;

enum class ParticleShape : int { Point = 0, Circle = 1, Cone = 2, Box = 3 };
enum class ParticleSpace : int { Local = 0, World = 1 };
// What a system that stopped and has no particle left does with its object.
enum class ParticleStopAction : int { None = 0, Disable = 1, Destroy = 2 };

struct ParticleBurst {
  float time = 0;            // seconds into the system's duration
  Vector2 count{10, 10};     // [min, max] particles, drawn each time
  int cycles = 1;
  float interval = 0.01f;    // seconds between cycles
};

// A point of a curve over a particle's life (time 0 at birth, 1 at death).
struct ParticleColorKey {
  float time = 0;
  Color color{1, 1, 1, 1};
};
struct ParticleCurveKey {
  float time = 0;
  float value = 1;
};

class ParticleSystem : public UI::MeshGraphic {
  QUEN_REFLECT(ParticleSystem)
 public:
  // Main.
  float duration = 5;
  bool looping = true;
  bool playOnAwake = true;
  Vector2 startDelay{0, 0};
  Vector2 startLifetime{5, 5};
  Vector2 startSpeed{5, 5};
  Vector2 startSize{1, 1};
  Vector2 startRotation{0, 0};  // degrees, counter-clockwise
  Vector2 rotationSpeed{0, 0};  // degrees per second
  Color startColor{1, 1, 1, 1};
  // With randomColor, each particle takes a random mix of startColor and startColor2.
  Color startColor2{1, 1, 1, 1};
  bool randomColor = false;
  Vector2 gravity{0, 0};  // units per second per second
  float simulationSpeed = 1;
  ParticleSpace simulationSpace = ParticleSpace::Local;
  int maxParticles = 1000;
  int64_t randomSeed = 1;
  ParticleStopAction stopAction = ParticleStopAction::None;
  // Emission.
  float rateOverTime = 10;
  std::vector<ParticleBurst> bursts;
  // Shape: a circle of `radius` (filled to the centre with radiusThickness 1, its rim with 0), a
  // cone along y spreading `angle` degrees each way from a base `radius` wide, or a box.
  ParticleShape shape = ParticleShape::Cone;
  float radius = 1;
  float radiusThickness = 1;
  float angle = 25;
  Vector2 boxSize{1, 1};
  // Over lifetime: keys by time, linear between them (empty: white / 1).
  std::vector<ParticleColorKey> colorOverLifetime;
  std::vector<ParticleCurveKey> sizeOverLifetime;
  // What each particle shows: the sprite, else the whole texture, else a plain square.
  std::shared_ptr<Sprite> sprite;
  std::shared_ptr<Texture2D> texture;
  RenderBlend blend = RenderBlend::Normal;

  void Play();
  // Stops emitting; the particles alive live out their lives.
  void Stop();
  void Pause();
  // Removes every live particle.
  void Clear();
  // Emits now, whatever the emission says.
  void Emit(int count);
  // Moves the system on by `seconds` now, as if that much time passed.
  void Simulate(float seconds);
  void AddBurst(float time, int minCount, int maxCount, int cycles, float interval);
  void ClearBursts() { bursts.clear(); }

  bool isPlaying() const { return playing_ && !paused_; }
  bool isPaused() const { return paused_; }
  bool isEmitting() const { return playing_ && emitting_; }
  bool isStopped() const { return !playing_; }
  int particleCount() const { return static_cast<int>(particles_.size()); }
  // Seconds into the duration.
  float time() const { return time_; }
  // The cap in force now.
  int liveCap() const;

  void Awake() override;
  void Update() override;
  void PopulateMesh(std::vector<UI::UIMesh>& out) const override;

  struct Particle {
    Vector2 position, velocity;
    float age = 0, lifetime = 1;
    float size = 1, rotation = 0, spin = 0;
    Color color{1, 1, 1, 1};
  };
  const std::vector<Particle>& particles() const { return particles_; }

 private:
  float Random01();
  float Range(Vector2 r);
  void Spawn(int count);
  // Emission over [t0, t1) of the duration, rate and bursts.
  void EmitOver(float t0, float t1, float dt);
  void Step(float dt);

  std::vector<Particle> particles_;
  uint64_t rng_ = 0;
  float time_ = 0, delay_left_ = 0, rate_carry_ = 0;
  bool playing_ = false, emitting_ = false, paused_ = false;
};

// Authored as {"time": 0, "count": [20, 30] or 25, "cycles": 1, "interval": 0.01}: counts between 0
// and kMaxLiveParticles, cycles between 1 and 1000, intervals of at least a millisecond.
template <>
struct Json<ParticleBurst> {
  static void Read(const rapidjson::Value& v, ParticleBurst& out, LoadContext& ctx);
};
// {"time": 0.5, "color": [1, 0, 0, 1]} and {"time": 0.5, "value": 2}; times between 0 and 1.
template <>
struct Json<ParticleColorKey> {
  static void Read(const rapidjson::Value& v, ParticleColorKey& out, LoadContext& ctx);
};
template <>
struct Json<ParticleCurveKey> {
  static void Read(const rapidjson::Value& v, ParticleCurveKey& out, LoadContext& ctx);
};

struct ParticleShapeTag {
  static const TypeInfo& StaticType();
};
struct ParticleSpaceTag {
  static const TypeInfo& StaticType();
};
struct ParticleStopActionTag {
  static const TypeInfo& StaticType();
};
struct RenderBlendTag {
  static const TypeInfo& StaticType();
};

}  // namespace quen::engine
