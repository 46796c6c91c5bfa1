#include "ui/widgets/bezier_utils.h"

#include <stdexcept>
#include <string>

using quen::engine::Vector3;

Vector3 BezierUtils_quen::CalculateCubicBezierPoint(float t, Vector3 p0, Vector3 p1, Vector3 p2) {
  float u = 1 - t;
  float a = u * u, b = 2 * u * t, c = t * t;
  return {a * p0.x + b * p1.x + c * p2.x, a * p0.y + b * p1.y + c * p2.y, a * p0.z + b * p1.z + c * p2.z};
}

Vector3 BezierUtils_quen::CalculateCubicBezierPoint2(float t, Vector3 p0, Vector3 p1, Vector3 p2, Vector3 p3) {
  float u = 1 - t;
  float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y,
          a * p0.z + b * p1.z + c * p2.z + d * p3.z};
}

namespace {

void CheckSegments(const char* what, int segmentNum) {
  if (segmentNum > BezierUtils_quen::kMaxSegments)
    throw std::invalid_argument(std::string(what) + ": " + std::to_string(segmentNum) + " segments are more than " +
                                std::to_string(BezierUtils_quen::kMaxSegments));
}

template <class Point>
std::vector<Vector3> Points(int segmentNum, Point point) {
  std::vector<Vector3> out;
  if (segmentNum <= 0) return out;
  out.reserve(static_cast<size_t>(segmentNum));
  for (int i = 1; i <= segmentNum; ++i) out.push_back(point(static_cast<float>(i) / static_cast<float>(segmentNum)));
  return out;
}

}  // namespace

std::vector<Vector3> BezierUtils_quen::GetBeizerList(Vector3 startPoint, Vector3 controlPoint, Vector3 endPoint,
                                                     int segmentNum) {
  CheckSegments("GetBeizerList", segmentNum);
  return Points(segmentNum, [&](float t) { return CalculateCubicBezierPoint(t, startPoint, controlPoint, endPoint); });
}

std::vector<Vector3> BezierUtils_quen::GetBeizerList2(Vector3 startPoint, Vector3 controlPoint1, Vector3 controlPoint2,
                                                      Vector3 endPoint, int segmentNum) {
  CheckSegments("GetBeizerList2", segmentNum);
  return Points(segmentNum, [&](float t) {
    return CalculateCubicBezierPoint2(t, startPoint, controlPoint1, controlPoint2, endPoint);
  });
}
