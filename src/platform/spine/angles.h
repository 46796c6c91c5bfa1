// Degrees, as skeleton files keep their rotations and shears.
#pragma once

#include <cmath>

namespace quen::spine {

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kDegRad = kPi / 180.f;
inline constexpr float kRadDeg = 180.f / kPi;

inline float CosDeg(float d) { return std::cos(d * kDegRad); }
inline float SinDeg(float d) { return std::sin(d * kDegRad); }

// An angle brought into (-180, 180].
inline float Wrap180(float d) {
  d = std::fmod(d, 360.f);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

}  // namespace quen::spine
