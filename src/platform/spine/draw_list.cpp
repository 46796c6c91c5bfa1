#include "platform/spine/draw_list.h"

#include <algorithm>
#include <cmath>

namespace quen::spine {
namespace {

uint8_t Byte(float c) { return static_cast<uint8_t>(std::clamp(c, 0.f, 1.f) * 255.f + 0.5f); }

}  // namespace

void DrawList::Build(const Skeleton& skeleton) {
  vertices_.clear();
  indices_.clear();
  commands_.clear();
  const auto& bones = skeleton.bones();
  const auto& slots = skeleton.slots();
  const Atlas* atlas = skeleton.data().atlas.get();
  static const int kQuad[6] = {0, 1, 2, 2, 3, 0};
  for (int slot_index : skeleton.draw_order()) {
    const Slot& slot = slots[static_cast<size_t>(slot_index)];
    const Bone& bone = bones[static_cast<size_t>(slot.bone())];
    const Attachment* attachment = slot.attachment();
    if (!bone.active || !attachment) continue;

    const AtlasRegion* region = nullptr;
    Color tint;
    size_t count = 0;  // vertices
    const float* uvs = nullptr;
    const int* triangles = nullptr;
    size_t triangle_count = 0;
    if (attachment->type() == AttachmentType::Region) {
      const auto& r = static_cast<const RegionAttachment&>(*attachment);
      region = r.region;
      tint = r.color;
      count = 4;
      world_.resize(8);
      ComputeWorldVertices(bone, r, world_.data(), 0, 2);
      uvs = r.uvs.data();
      triangles = kQuad;
      triangle_count = 6;
    } else if (attachment->type() == AttachmentType::Mesh) {
      const auto& m = static_cast<const MeshAttachment&>(*attachment);
      region = m.region;
      tint = m.color;
      const size_t length = static_cast<size_t>(m.world_vertices_length());
      count = length / 2;
      world_.resize(length);
      ComputeWorldVertices(skeleton, slot, m, 0, length, world_.data(), 0, 2);
      uvs = m.uvs.data();
      triangles = m.shape->triangles.data();
      triangle_count = m.shape->triangles.size();
    } else {
      continue;
    }
    Color color = skeleton.color * slot.color * tint;
    if (color.a <= 0 || count == 0) continue;

    const AtlasPage* page = region && atlas ? &atlas->page_of(*region) : nullptr;
    const bool pma = page && page->pma;
    const BlendMode blend = slot.data().blend;
    const Color dark = slot.data().has_dark ? slot.dark : Color{0, 0, 0, 1};
    if (pma) {
      color.r *= color.a;
      color.g *= color.a;
      color.b *= color.a;
    }
    if (commands_.empty() || commands_.back().page != page || commands_.back().blend != blend ||
        !(commands_.back().dark == dark)) {
      DrawCommand cmd;
      cmd.page = page;
      cmd.blend = blend;
      cmd.premultiplied = pma;
      cmd.dark = dark;
      cmd.first_vertex = static_cast<uint32_t>(vertices_.size());
      cmd.first_index = static_cast<uint32_t>(indices_.size());
      commands_.push_back(cmd);
    }
    DrawCommand& cmd = commands_.back();
    const int base = static_cast<int>(vertices_.size() - cmd.first_vertex);
    const uint8_t r = Byte(color.r), g = Byte(color.g), b = Byte(color.b), a = Byte(color.a);
    for (size_t i = 0; i < count; ++i)
      vertices_.push_back({world_[2 * i], world_[2 * i + 1], r, g, b, a, uvs[2 * i], uvs[2 * i + 1]});
    for (size_t i = 0; i < triangle_count; ++i) indices_.push_back(base + triangles[i]);
    cmd.vertex_count += static_cast<uint32_t>(count);
    cmd.index_count += static_cast<uint32_t>(triangle_count);
  }
}

}  // namespace quen::spine
