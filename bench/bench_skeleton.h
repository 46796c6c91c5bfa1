// The benchmarks' skeleton export: a 30-bone tree with a region on each bone but one, which
// carries a weighted 16-vertex mesh, and animations that rotate and move every bone with Bezier
// keys, tint a slot and fire events. Shared by the runtime's and the renderer's benchmarks.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace quen::bench {

constexpr int kSkeletonBones = 30;

inline std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// A 30-bone tree (each bone's parent is bone (i-1)/2), a slot with a 32x32 region on each bone
// but one, which carries a weighted 16-vertex mesh; `animations` animations rotating and moving
// every bone with Bezier keys, tinting a slot and firing events. `keys` keys per timeline.
inline std::string MakeSkeleton(int animations, int keys) {
  std::string j = R"({"skeleton": {"spine": "4.1.24", "hash": "bench"}, "bones": [)";
  for (int i = 0; i < kSkeletonBones; ++i) {
    if (i) j += ",";
    j += R"({"name": "b)" + std::to_string(i) + "\"";
    if (i) j += R"(, "parent": "b)" + std::to_string((i - 1) / 2) + R"(", "x": 12, "length": 12, "rotation": )" + Num(i * 7 % 40 - 20);
    j += "}";
  }
  j += R"(], "slots": [)";
  for (int i = 0; i < kSkeletonBones; ++i) {
    if (i) j += ",";
    j += R"({"name": "s)" + std::to_string(i) + R"(", "bone": "b)" + std::to_string(i) + R"(", "attachment": ")" +
         (i == 5 ? "mesh" : "r") + "\"}";
  }
  j += R"(], "skins": [{"name": "default", "attachments": {)";
  for (int i = 0; i < kSkeletonBones; ++i) {
    if (i) j += ",";
    j += "\"s" + std::to_string(i) + "\": {";
    if (i == 5) {
      // 4x4 grid, each vertex on bones 5 and 11 half and half.
      std::string uvs, verts, tris;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          if (!uvs.empty()) uvs += ",", verts += ",";
          uvs += Num(x / 3.0) + "," + Num(y / 3.0);
          verts += "2, 5, " + Num(x * 4) + ", " + Num(y * 4) + ", 0.5, 11, " + Num(x * 4 - 6) + ", " + Num(y * 4) + ", 0.5";
        }
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
          const int a = y * 4 + x;
          if (!tris.empty()) tris += ",";
          tris += std::to_string(a) + "," + std::to_string(a + 1) + "," + std::to_string(a + 5) + "," +
                  std::to_string(a) + "," + std::to_string(a + 5) + "," + std::to_string(a + 4);
        }
      j += R"("mesh": {"type": "mesh", "uvs": [)" + uvs + R"(], "triangles": [)" + tris + R"(], "vertices": [)" + verts + "]}";
    } else {
      j += R"("r": {"width": 32, "height": 32, "x": 6})";
    }
    j += "}";
  }
  j += R"(}}], "events": {"step": {}}, "animations": {)";
  for (int a = 0; a < animations; ++a) {
    if (a) j += ",";
    j += "\"anim" + std::to_string(a) + R"(": {"bones": {)";
    for (int i = 0; i < kSkeletonBones; ++i) {
      if (i) j += ",";
      j += "\"b" + std::to_string(i) + R"(": {"rotate": [)";
      for (int k = 0; k < keys; ++k) {
        if (k) j += ",";
        const double t0 = k * 0.25, t1 = t0 + 0.25;
        const double v0 = std::sin(k + i + a) * 30, v1 = std::sin(k + 1 + i + a) * 30;
        j += R"({"time": )" + Num(t0) + R"(, "value": )" + Num(v0) + R"(, "curve": [)" + Num(t0 + 0.08) + "," +
             Num(v0) + "," + Num(t1 - 0.08) + "," + Num(v1) + "]}";
      }
      j += R"(], "translate": [)";
      for (int k = 0; k < keys; ++k) {
        if (k) j += ",";
        j += R"({"time": )" + Num(k * 0.25) + R"(, "x": )" + Num(std::cos(k + i) * 3) + R"(, "y": )" + Num(std::sin(k * 2 + i) * 2) + "}";
      }
      j += "]}";
    }
    j += R"(}, "slots": {"s1": {"rgba": [{"color": "ffffffff"}, {"time": 0.5, "color": "ff8080c0"}, {"time": 1, "color": "ffffffff"}]}},)";
    j += R"( "events": [{"time": 0.25, "name": "step"}, {"time": 0.75, "name": "step"}]})";
  }
  j += "}}";
  return j;
}

// An atlas for that export: the regions "r" and "mesh" on one 64 x 64 page "bench.png".
inline std::string SkeletonAtlas() {
  return "bench.png\nsize: 64, 64\nfilter: Linear, Linear\nr\nbounds: 0, 0, 32, 32\nmesh\nbounds: 32, 0, 32, 32\n";
}

}  // namespace quen::bench
