// Reads skeleton data from Spine's JSON export, versions 3.8 and 4.0 to 4.2.
//
// Both generations' spellings are read: skins as an object (older) or an array, curves as
// "curve": number with "c2".."c4" or a normalised [cx1, cy1, cx2, cy2] (3.x) or absolute handles per
// value (4.x), "color"/"twoColor" or "rgba"/"rgb"/"alpha"/"rgba2"/"rgb2" slot timelines, deform keys
// under "deform" or "attachments", bone "transform" or "inherit". Any other version is refused
// with a SpineError naming it and the file; every other fault names the JSON pointer of the value.
//
// With an atlas, each region and mesh attachment must find its region in it (by "path", else its
// name); without one, attachments are read with no region (texture coordinates over 0..1).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/spine/error.h"
#include "platform/spine/skeleton_data.h"

namespace quen::spine {

class SkeletonJson {
 public:
  static std::shared_ptr<SkeletonData> Parse(std::string_view json, std::string file,
                                             std::shared_ptr<const Atlas> atlas, const Limits& limits = {});
  static std::shared_ptr<SkeletonData> Load(const std::string& path, std::shared_ptr<const Atlas> atlas,
                                            const Limits& limits = {});
  // "3.8.x", "4.0.x", "4.1.x" and "4.2.x".
  static bool SupportedVersion(std::string_view version, int* major = nullptr, int* minor = nullptr);
};

}  // namespace quen::spine
