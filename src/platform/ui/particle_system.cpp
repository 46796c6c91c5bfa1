/*
 * Reads authored particle settings, simulates the particles and turns them into one mesh of quads.
 * Play seeds the generator and resets the clock; Update and Simulate then both advance the system
 * through Step. Step ages and moves the live particles first, then has EmitOver work out how many
 * are due and Spawn create them, and finally ends the run once emission is over and no particle is
 * left. PopulateMesh only reads the particle list and skips whatever would be invisible. Random
 * values come from one shared sequence, so the order of the draws is part of the result.
 */
#include "platform/ui/particle_system.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/core/type_builder.h"
#include "platform/core/world.h"

namespace quen::engine {
namespace {

// Keeps the span in Step above zero even when a script sets the duration to 0, so that a turn can
// make progress.
constexpr float kMinDuration = 0.001f;
// Limits the inner loop of EmitOver, which goes through a burst's cycles on each call.
constexpr int kMaxBurstCycles = 1000;
constexpr float kMinInterval = 0.001f;
constexpr float kMaxRate = 1e6f;
// Simulate() moves on in steps no longer than a frame, so that falling particles follow the same
// paths however the time is handed over.
constexpr float kSimulateStep = 1.f / 60;
constexpr float kTimeDust = 1e-5f;

float Radians(float degrees) { return degrees * std::numbers::pi_v<float> / 180; }

// Turns counter-clockwise for positive degrees with y up: {0, 1} turned by 90 becomes {-1, 0}.
Vector2 Rotate(Vector2 v, float degrees) {
  float r = Radians(degrees), c = std::cos(r), s = std::sin(r);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}

Color Lerp(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Piecewise linear lookup; the keys must be in ascending time. Before the first key and after the
// last the end values hold. With keys 0 -> 1 and 0.5 -> 3, t = 0.25 gives f = 0.5 and the value 2.
// Two keys at the same time make a jump: the earlier one applies at that time, the later one just
// after it.
template <class Key, class V, class Get>
V Sample(const std::vector<Key>& keys, float t, V none, Get get) {
  if (keys.empty()) return none;
  if (t <= keys.front().time) return get(keys.front());
  for (size_t i = 1; i < keys.size(); ++i)
    if (t <= keys[i].time) {
      const Key& a = keys[i - 1];
      const Key& b = keys[i];
      float span = b.time - a.time;
      float f = span > 0 ? (t - a.time) / span : 1;
      if constexpr (std::is_same_v<V, Color>)
        return Lerp(get(a), get(b), f);
      else
        return get(a) + (get(b) - get(a)) * f;
    }
  return get(keys.back());
}

// Reads the members of a small authored object, refusing keys it does not know.
template <class F>
void ReadMembers(const rapidjson::Value& v, LoadContext& ctx, std::initializer_list<const char*> known, F&& each) {
  // MemberBegin below is valid only on an object, so this relies on Fail not returning.
  if (!v.IsObject()) ctx.Fail("expected an object");
  std::string base = ctx.where;
  for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
    std::string key(it->name.GetString(), it->name.GetStringLength());
    // The path is extended for each member before anything can fail, so an error names the exact
    // key; the caller's path is put back after the loop.
    ctx.where = base + JsonPointerStep(key);
    if (std::find_if(known.begin(), known.end(), [&](const char* k) { return key == k; }) == known.end())
      ctx.Fail("unknown key \"" + key + "\"");
    each(key, it->value);
  }
  ctx.where = base;
}

void CheckBetween(double x, double lo, double hi, LoadContext& ctx) {
  // Written as a negated test so that NaN, for which both comparisons are false, is refused too.
  if (!(x >= lo && x <= hi)) ctx.Fail(NumberText(x) + " is not between " + NumberText(lo) + " and " + NumberText(hi));
}

}  // namespace

// ---------------------------------------------------------------- authored values

void Json<ParticleBurst>::Read(const rapidjson::Value& v, ParticleBurst& out, LoadContext& ctx) {
  // Starts from the defaults, so a key left out does not keep what `out` held before.
  out = ParticleBurst{};
  ReadMembers(v, ctx, {"time", "count", "cycles", "interval"}, [&](const std::string& key, const rapidjson::Value& x) {
    if (key == "time") {
      Json<float>::Read(x, out.time, ctx);
      CheckBetween(out.time, 0, 86400, ctx);
    } else if (key == "count") {
      // A plain number is a fixed count: 25 becomes {25, 25}.
      if (x.IsNumber()) {
        float n = 0;
        Json<float>::Read(x, n, ctx);
        out.count = {n, n};
      } else {
        Json<Vector2>::Read(x, out.count, ctx);
      }
      CheckBetween(out.count.x, 0, kMaxLiveParticles, ctx);
      // The minimum is the lower bound for the maximum, so [30, 20] is refused.
      CheckBetween(out.count.y, out.count.x, kMaxLiveParticles, ctx);
    } else if (key == "cycles") {
      Json<int>::Read(x, out.cycles, ctx);
      CheckBetween(out.cycles, 1, kMaxBurstCycles, ctx);
    } else {
      // The last branch takes whichever known key remains. A key added to the list above needs its
      // own branch, or it would be read as the interval.
      Json<float>::Read(x, out.interval, ctx);
      CheckBetween(out.interval, kMinInterval, 86400, ctx);
    }
  });
}

void Json<ParticleColorKey>::Read(const rapidjson::Value& v, ParticleColorKey& out, LoadContext& ctx) {
  out = ParticleColorKey{};
  ReadMembers(v, ctx, {"time", "color"}, [&](const std::string& key, const rapidjson::Value& x) {
    if (key == "time") {
      Json<float>::Read(x, out.time, ctx);
      CheckBetween(out.time, 0, 1, ctx);
    } else {
      Json<Color>::Read(x, out.color, ctx);
    }
  });
}

void Json<ParticleCurveKey>::Read(const rapidjson::Value& v, ParticleCurveKey& out, LoadContext& ctx) {
  out = ParticleCurveKey{};
  ReadMembers(v, ctx, {"time", "value"}, [&](const std::string& key, const rapidjson::Value& x) {
    if (key == "time") {
      Json<float>::Read(x, out.time, ctx);
      CheckBetween(out.time, 0, 1, ctx);
    } else {
      Json<float>::Read(x, out.value, ctx);
      CheckBetween(out.value, -1e6, 1e6, ctx);
    }
  });
}

// ---------------------------------------------------------------- simulation

float ParticleSystem::Random01() {
  // splitmix64: the same numbers on every machine and library, unlike <random>'s distributions.
  uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Keeps the top 24 bits, which a float holds exactly, and divides by 2^24, so the result is at
  // least 0 and below 1.
  return static_cast<float>(z >> 40) * (1.f / 16777216.f);
}

// Takes a draw even when both ends are equal, so narrowing a range to one value does not shift the
// draws that follow.
float ParticleSystem::Range(Vector2 r) { return r.x + (r.y - r.x) * Random01(); }

// Clamped here as well because scripts can write maxParticles directly.
int ParticleSystem::liveCap() const { return std::clamp(maxParticles, 0, kMaxLiveParticles); }

void ParticleSystem::Awake() {
  if (playOnAwake) Play();
}

// Does one of three things: resumes a paused run where it was, leaves an emitting run alone, or
// starts afresh. A system that was stopped but still has live particles starts afresh too and
// keeps those particles.
void ParticleSystem::Play() {
  if (paused_) {
    paused_ = false;
    if (playing_) return;
  }
  if (playing_ && emitting_) return;
  // Must come before the delay is drawn, since that is the first number taken from the new
  // sequence.
  rng_ = static_cast<uint64_t>(randomSeed);
  time_ = 0;
  rate_carry_ = 0;
  delay_left_ = std::max(Range(startDelay), 0.f);
  playing_ = emitting_ = true;
}

// With particles still alive the system stays playing, and Step ends it when the last one dies.
void ParticleSystem::Stop() {
  emitting_ = false;
  if (particles_.empty()) playing_ = false;
}

void ParticleSystem::Pause() {
  if (playing_) paused_ = true;
}

// Clock and emission are untouched. If emission is already over, the next Step finds the list
// empty and ends the run.
void ParticleSystem::Clear() { particles_.clear(); }

void ParticleSystem::Emit(int count) {
  // An idle system is set playing without emitting, so Step moves these particles and ends the run
  // after the last, while rate and bursts stay silent.
  if (!playing_) {
    playing_ = true;
    emitting_ = false;
  }
  Spawn(count);
}

void ParticleSystem::Simulate(float seconds) {
  // The last step takes the remainder: 0.04 seconds become two steps of 1/60 and one of about
  // 0.0067. Neither simulationSpeed nor a pause is consulted here.
  for (float left = std::max(seconds, 0.f); left > 0; left -= kSimulateStep) Step(std::min(left, kSimulateStep));
}

void ParticleSystem::AddBurst(float time, int minCount, int maxCount, int cycles, float interval) {
  ParticleBurst b;
  b.time = std::max(time, 0.f);
  // A maximum below the minimum is raised to it, so 30 and 20 give {30, 30}; EmitOver needs the
  // pair in order.
  b.count = {static_cast<float>(std::clamp(minCount, 0, kMaxLiveParticles)),
             static_cast<float>(std::clamp(std::max(minCount, maxCount), 0, kMaxLiveParticles))};
  b.cycles = std::clamp(cycles, 1, kMaxBurstCycles);
  b.interval = std::max(interval, kMinInterval);
  bursts.push_back(b);
}

void ParticleSystem::Update() {
  if (!playing_ || paused_) return;
  Step(static_cast<float>(Time::deltaTime()) * std::max(simulationSpeed, 0.f));
}

void ParticleSystem::Spawn(int count) {
  // Whatever exceeds the room left is dropped: with a cap of 1000 and 995 alive, a request for 10
  // makes 5.
  count = std::min(count, liveCap() - static_cast<int>(particles_.size()));
  if (count <= 0) return;
  Transform* t = transform();
  for (int i = 0; i < count; ++i) {
    Particle p;
    Vector2 pos{0, 0}, dir{0, 1};
    switch (shape) {
      case ParticleShape::Point: {
        float a = Random01() * 360;
        dir = Rotate({0, 1}, a);
        break;
      }
      case ParticleShape::Circle: {
        float a = Random01() * 360;
        dir = Rotate({0, 1}, a);
        // Uniform over the ring between (1 - thickness) x radius and the radius.
        float inner = 1 - std::clamp(radiusThickness, 0.f, 1.f);
        // Area grows with the square of the radius, hence the root. At thickness 0.5 a draw of 0
        // gives 0.5 of the radius, and a draw of 0.5 gives about 0.79.
        float r = std::sqrt(inner * inner + (1 - inner * inner) * Random01()) * std::max(radius, 0.f);
        pos = dir * r;
        break;
      }
      case ParticleShape::Cone: {
        float u = Random01() * 2 - 1;
        pos = {u * std::max(radius, 0.f), 0};
        // Spread with the place on the base, as from an apex below it.
        float spread = std::clamp(angle, 0.f, 180.f);
        // The minus sign makes the right half lean right: u = 0.5 with an angle of 25 starts
        // halfway to the right edge and leans 12.5 degrees clockwise.
        dir = Rotate({0, 1}, -u * spread);
        break;
      }
      case ParticleShape::Box:
        // A braced list is evaluated left to right, so x takes the first draw and y the second on
        // every compiler.
        pos = {(Random01() - 0.5f) * boxSize.x, (Random01() - 0.5f) * boxSize.y};
        dir = {0, 1};
        break;
    }
    // Keep the order of these draws: moving one changes what a given seed produces. The colour
    // takes a draw only with randomColor.
    float speed = Range(startSpeed);
    p.lifetime = std::max(Range(startLifetime), 0.001f);
    p.size = std::max(Range(startSize), 0.f);
    p.rotation = Range(startRotation);
    p.spin = Range(rotationSpeed);
    p.color = randomColor ? Lerp(startColor, startColor2, Random01()) : startColor;
    p.position = pos;
    p.velocity = dir * speed;
    if (simulationSpace == ParticleSpace::World && t) {
      Vector3 w = t->TransformPoint({pos.x, pos.y, 0});
      // Transforms the tip of the velocity and subtracts the origin, so the emitter's rotation and
      // scale apply to it but its position cancels out.
      Vector3 w2 = t->TransformPoint({pos.x + p.velocity.x, pos.y + p.velocity.y, 0});
      p.position = {w.x, w.y};
      p.velocity = {w2.x - w.x, w2.y - w.y};
    }
    particles_.push_back(p);
  }
}

void ParticleSystem::EmitOver(float t0, float t1, float dt) {
  // Fractions are carried between steps. At 10 per second, a step of 0.25 adds 2.5: 2 are emitted
  // and 0.5 is kept, so the next such step emits 3.
  rate_carry_ += std::clamp(rateOverTime, 0.f, kMaxRate) * dt;
  int n = static_cast<int>(std::floor(rate_carry_));
  rate_carry_ -= static_cast<float>(n);
  Spawn(n);
  for (const ParticleBurst& b : bursts) {
    int cycles = std::clamp(b.cycles, 1, kMaxBurstCycles);
    float interval = std::max(b.interval, kMinInterval);
    for (int c = 0; c < cycles; ++c) {
      float at = b.time + static_cast<float>(c) * interval;
      // The window includes t0 and excludes t1, so a cycle on the boundary between two steps fires
      // once. Cycles come in time order, so the first one past the window ends the search.
      if (at >= t1) break;
      if (at >= t0) {
        float lo = std::clamp(b.count.x, 0.f, static_cast<float>(kMaxLiveParticles));
        float hi = std::clamp(b.count.y, lo, static_cast<float>(kMaxLiveParticles));
        Spawn(static_cast<int>(std::lround(lo + (hi - lo) * Random01())));
      }
    }
  }
}

void ParticleSystem::Step(float dt) {
  // Also turns away NaN.
  if (!(dt > 0)) return;
  // Dropping the expired first keeps age below lifetime for the rest, and frees room under the cap
  // before new ones are spawned.
  std::erase_if(particles_, [dt](Particle& p) { return (p.age += dt) >= p.lifetime; });
  for (Particle& p : particles_) {
    // Velocity changes before position, so the path depends on the step length.
    p.velocity = p.velocity + gravity * dt;
    p.position = p.position + p.velocity * dt;
    p.rotation += p.spin * dt;
  }
  if (emitting_) {
    float left = dt;
    if (delay_left_ > 0) {
      // Only the part of the step beyond the delay emits: with 0.01 left to wait, a step of 0.016
      // emits over 0.006.
      float used = std::min(delay_left_, left);
      delay_left_ -= used;
      left -= used;
    }
    const float span = std::max(duration, kMinDuration);
    // A step longer than the whole duration goes round it at most a bounded number of times. What
    // is left of a step after a turn ends on it may be float dust: a turn's burst at its time 0
    // belongs to the next frame when the turn ends on a frame's end.
    for (int turns = 0; left > kTimeDust && emitting_ && turns < 64; ++turns) {
      // Cuts the step at the end of the duration. With a duration of 1, time 0.9 and a step of
      // 0.3, it emits over [0.9, 1), wraps, then emits over [0, 0.2).
      float step = std::min(left, span - time_);
      EmitOver(time_, time_ + step, step);
      time_ += step;
      left -= step;
      if (time_ >= span) {
        if (looping)
          time_ = 0;
        else
          emitting_ = false;
      }
    }
  }
  if (!emitting_ && particles_.empty() && playing_) {
    // Cleared before the stop action, which therefore runs once per run.
    playing_ = false;
    if (stopAction == ParticleStopAction::Disable && gameObject())
      gameObject()->SetActive(false);
    else if (stopAction == ParticleStopAction::Destroy && gameObject())
      Object::Destroy(gameObject());
  }
}

// ---------------------------------------------------------------- drawing

void ParticleSystem::PopulateMesh(std::vector<UI::UIMesh>& out) const {
  if (particles_.empty()) return;
  UI::UIMesh m;
  m.blend = blend;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;  // v down
  if (sprite && sprite->texture()) {
    m.texture = sprite->texture();
    float w = static_cast<float>(std::max(m.texture->width(), 1)), h = static_cast<float>(std::max(m.texture->height(), 1));
    Rect r = sprite->rect();
    u0 = r.x / w;
    u1 = r.xMax() / w;
    // The sprite's rectangle counts y from the bottom while v runs down, so its top edge gives the
    // smaller v: y 0 and height 64 in a 256 high texture give v0 = 0.75 and v1 = 1.
    v0 = 1 - r.yMax() / h;
    v1 = 1 - r.y / h;
  } else {
    m.texture = texture;
  }
  const bool world = simulationSpace == ParticleSpace::World;
  Transform* t = transform();
  // Upper bounds, since invisible particles are skipped below.
  m.vertices.reserve(particles_.size() * 4);
  m.indices.reserve(particles_.size() * 6);
  for (const Particle& p : particles_) {
    float life = p.age / p.lifetime;
    Color c = p.color * Sample(colorOverLifetime, life, Color{1, 1, 1, 1}, [](const ParticleColorKey& k) { return k.color; });
    if (c.a <= 0) continue;
    float half = 0.5f * p.size * Sample(sizeOverLifetime, life, 1.f, [](const ParticleCurveKey& k) { return k.value; });
    // The size curve may hold zero or negative values; those particles are not drawn but live on.
    if (half <= 0) continue;
    Vector2 at = p.position;
    if (world && t) {
      // The mesh is in the emitter's local units, so world positions are brought back on each
      // call.
      Vector3 local = t->InverseTransformPoint({at.x, at.y, 0});
      at = {local.x, local.y};
    }
    Vector2 ex = Rotate({half, 0}, p.rotation), ey = Rotate({0, half}, p.rotation);
    int base = static_cast<int>(m.vertices.size());
    m.vertices.push_back({at - ex - ey, c, {u0, v1}});
    m.vertices.push_back({at - ex + ey, c, {u0, v0}});
    m.vertices.push_back({at + ex + ey, c, {u1, v0}});
    m.vertices.push_back({at + ex - ey, c, {u1, v1}});
    // Two triangles sharing the diagonal from bottom left to top right; the second quad has base 4
    // and uses 4, 5, 6 and 4, 6, 7.
    for (int i : {0, 1, 2, 0, 2, 3}) m.indices.push_back(base + i);
  }
  if (!m.indices.empty()) out.push_back(std::move(m));
}

}  // namespace quen::engine
