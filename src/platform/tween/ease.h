// Easing curves: how far along its way a tween stands at a point of its time. Each maps 0..1 onto
// a path that starts at 0 and ends at 1 (some overshoot between: back, elastic). The curves are
// Robert Penner's, as Tweeny implements them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quen::engine::tween {

enum class Ease : uint8_t {
  Linear,
  InSine, OutSine, InOutSine,
  InQuad, OutQuad, InOutQuad,
  InCubic, OutCubic, InOutCubic,
  InQuart, OutQuart, InOutQuart,
  InQuint, OutQuint, InOutQuint,
  InExpo, OutExpo, InOutExpo,
  InCirc, OutCirc, InOutCirc,
  InElastic, OutElastic, InOutElastic,
  InBack, OutBack, InOutBack,
  InBounce, OutBounce, InOutBounce,
};
inline constexpr int kEaseCount = static_cast<int>(Ease::InOutBounce) + 1;

namespace detail {
using Curve = float (*)(float);
extern const std::array<Curve, kEaseCount> kCurveOf;
}  // namespace detail

// The eased position at `t`; t at or below 0 gives exactly 0, at or above 1 exactly 1 (whatever
// the curve's own rounding there: the exponential curves miss 0 by 2^-10), so that a tween that
// ends lands on its end value. Inline: every running tween asks it every frame.
inline float Evaluate(Ease ease, float t) {
  if (!(t > 0.f)) return 0.f;
  if (t >= 1.f) return 1.f;
  return detail::kCurveOf[static_cast<int>(ease)](t);
}

// "OutQuad" → Ease::OutQuad; nothing for a name that is no curve (names are matched exactly).
std::optional<Ease> EaseNamed(std::string_view name);
const char* EaseName(Ease ease);
// Whether a number names a curve (a script may pass any integer).
bool IsEase(int value);
// The names of every curve, comma-separated (for error messages).
std::string EaseNames();

}  // namespace quen::engine::tween
