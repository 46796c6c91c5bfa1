// Errors and limits shared by the atlas and skeleton readers.
//
// Every reading fault names the file and the place in it: a JSON pointer ("/bones/3/parent") for
// skeleton data, "line N" for an atlas. Limits bound what a hostile or broken file can make us
// allocate; they sit well above anything an artist exports.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quen::spine {

class SpineError : public std::runtime_error {
 public:
  SpineError(std::string file, std::string where, std::string message)
      : std::runtime_error(file + ": " + (where.empty() ? std::string() : where + ": ") + message),
        file_(std::move(file)), where_(std::move(where)), message_(std::move(message)) {}

  const std::string& file() const { return file_; }
  // A JSON pointer into skeleton data, or "line N" in an atlas; empty for the file as a whole.
  const std::string& where() const { return where_; }
  const std::string& message() const { return message_; }

 private:
  std::string file_;
  std::string where_;
  std::string message_;
};

struct Limits {
  size_t max_file_bytes = 64u << 20;
  size_t max_bones = 4096;
  size_t max_slots = 4096;
  size_t max_skins = 4096;
  size_t max_attachments = 65536;       // over all skins
  size_t max_mesh_vertices = 65535;     // per attachment
  size_t max_triangle_indices = 3 * 131072;
  size_t max_animations = 4096;
  size_t max_timeline_frames = 1u << 20;  // per timeline
  size_t max_total_frames = 8u << 20;     // over all timelines, deform vertices counted
  size_t max_events = 65536;
  size_t max_constraints = 4096;
  size_t max_atlas_pages = 1024;
  size_t max_atlas_regions = 262144;
  int max_page_side = 65536;
};

// The whole of a file, refused past `max_bytes`; `what` names it in errors ("atlas").
std::string ReadWholeFile(const std::string& path, size_t max_bytes, const std::string& what);

}  // namespace quen::spine
