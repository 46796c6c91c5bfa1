// BezierUtils_quen: points along Bézier curves, in 32-bit floats summed in the formula's order
// (so that results match the curve's closed form to the last bit).
#pragma once

#include <vector>

#include "platform/core/math_types.h"
#include "platform/core/type_info.h"

class BezierUtils_quen {
 public:
  using Vector3 = quen::engine::Vector3;
  // Lists of `segmentNum` points: the points at t = i / segmentNum for i = 1 … segmentNum (the
  // start is left out, the end is the last). segmentNum 0 or less: none.
  static std::vector<Vector3> GetBeizerList(Vector3 startPoint, Vector3 controlPoint, Vector3 endPoint, int segmentNum);
  static std::vector<Vector3> GetBeizerList2(Vector3 startPoint, Vector3 controlPoint1, Vector3 controlPoint2,
                                             Vector3 endPoint, int segmentNum);
  // One point of the quadratic curve (despite its name), and of the cubic one.
  static Vector3 CalculateCubicBezierPoint(float t, Vector3 p0, Vector3 p1, Vector3 p2);
  static Vector3 CalculateCubicBezierPoint2(float t, Vector3 p0, Vector3 p1, Vector3 p2, Vector3 p3);
  // The most points one list holds.
  static constexpr int kMaxSegments = 1 << 20;
  // Its declaration for scripts (a static class).
  static const quen::engine::TypeInfo& StaticType();
};
