#include "platform/tween/ease.h"

#include <tweeny/easing.h>

namespace quen::engine::tween {
namespace {

using E = tweeny::easing;

// Each curve run from 0 to 1 is the normalised curve: the tween lerps its own values by it.
template <class Curve>
float Run(float t) {
  return Curve::template run<float>(t, 0.f, 1.f);
}

struct Entry {
  const char* name;
  float (*curve)(float);
};

// In the enum's order.
constexpr Entry kCurves[kEaseCount] = {
    {"Linear", &Run<E::linearEasing>},
    {"InSine", &Run<E::sinusoidalInEasing>},       {"OutSine", &Run<E::sinusoidalOutEasing>},
    {"InOutSine", &Run<E::sinusoidalInOutEasing>},
    {"InQuad", &Run<E::quadraticInEasing>},        {"OutQuad", &Run<E::quadraticOutEasing>},
    {"InOutQuad", &Run<E::quadraticInOutEasing>},
    {"InCubic", &Run<E::cubicInEasing>},           {"OutCubic", &Run<E::cubicOutEasing>},
    {"InOutCubic", &Run<E::cubicInOutEasing>},
    {"InQuart", &Run<E::quarticInEasing>},         {"OutQuart", &Run<E::quarticOutEasing>},
    {"InOutQuart", &Run<E::quarticInOutEasing>},
    {"InQuint", &Run<E::quinticInEasing>},         {"OutQuint", &Run<E::quinticOutEasing>},
    {"InOutQuint", &Run<E::quinticInOutEasing>},
    {"InExpo", &Run<E::exponentialInEasing>},      {"OutExpo", &Run<E::exponentialOutEasing>},
    {"InOutExpo", &Run<E::exponentialInOutEasing>},
    {"InCirc", &Run<E::circularInEasing>},         {"OutCirc", &Run<E::circularOutEasing>},
    {"InOutCirc", &Run<E::circularInOutEasing>},
    {"InElastic", &Run<E::elasticInEasing>},       {"OutElastic", &Run<E::elasticOutEasing>},
    {"InOutElastic", &Run<E::elasticInOutEasing>},
    {"InBack", &Run<E::backInEasing>},             {"OutBack", &Run<E::backOutEasing>},
    {"InOutBack", &Run<E::backInOutEasing>},
    {"InBounce", &Run<E::bounceInEasing>},         {"OutBounce", &Run<E::bounceOutEasing>},
    {"InOutBounce", &Run<E::bounceInOutEasing>},
};

}  // namespace

namespace detail {
namespace {
constexpr std::array<Curve, kEaseCount> CurvesOnly() {
  std::array<Curve, kEaseCount> out{};
  for (int i = 0; i < kEaseCount; ++i) out[i] = kCurves[i].curve;
  return out;
}
}  // namespace
const std::array<Curve, kEaseCount> kCurveOf = CurvesOnly();
}  // namespace detail

std::optional<Ease> EaseNamed(std::string_view name) {
  for (int i = 0; i < kEaseCount; ++i)
    if (name == kCurves[i].name) return static_cast<Ease>(i);
  return std::nullopt;
}

const char* EaseName(Ease ease) { return IsEase(static_cast<int>(ease)) ? kCurves[static_cast<int>(ease)].name : "?"; }

bool IsEase(int value) { return value >= 0 && value < kEaseCount; }

std::string EaseNames() {
  std::string out;
  for (int i = 0; i < kEaseCount; ++i) out += (i ? ", " : "") + std::string(kCurves[i].name);
  return out;
}

}  // namespace quen::engine::tween
