#include "platform/spine/skeleton_data.h"

#include <cmath>

#include "platform/spine/angles.h"

namespace quen::spine {
namespace {

template <class T>
int FindByName(const std::vector<T>& items, std::string_view name) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].name == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

void RegionAttachment::UpdateRegion(const Atlas* atlas) {
  // The original image is width x height attachment units centred on (x, y); a stripped region
  // covers only part of it, placed by its offsets in original-image pixels.
  float orig_w = width, orig_h = height, left = 0, bottom = 0, packed_w = width, packed_h = height;
  if (region && region->original_width > 0 && region->original_height > 0) {
    orig_w = static_cast<float>(region->original_width);
    orig_h = static_cast<float>(region->original_height);
    left = region->offset_x;
    bottom = region->offset_y;
    packed_w = static_cast<float>(region->width);
    packed_h = static_cast<float>(region->height);
  }
  const float kx = orig_w != 0 ? width / orig_w * scale_x : 0, ky = orig_h != 0 ? height / orig_h * scale_y : 0;
  const float x0 = -width / 2 * scale_x + left * kx, y0 = -height / 2 * scale_y + bottom * ky;
  const float x1 = x0 + packed_w * kx, y1 = y0 + packed_h * ky;
  const float cs = std::cos(rotation * kDegRad), sn = std::sin(rotation * kDegRad);
  const float corners[8] = {x0, y0, x0, y1, x1, y1, x1, y0};
  for (int i = 0; i < 4; ++i) {
    const float px = corners[2 * i], py = corners[2 * i + 1];
    offsets[2 * i] = px * cs - py * sn + x;
    offsets[2 * i + 1] = px * sn + py * cs + y;
  }
  if (!region || !atlas) {
    uvs = {0, 1, 0, 0, 1, 0, 1, 1};
    return;
  }
  // Corners of the packed rectangle in the original image, as fractions (t downwards).
  const AtlasPage& page = atlas->page_of(*region);
  const float ow = orig_w, oh = orig_h;
  if (ow == 0 || oh == 0) {
    uvs = {region->u, region->v2, region->u, region->v, region->u2, region->v, region->u2, region->v2};
    return;
  }
  const float s0 = left / ow, s1 = (left + packed_w) / ow;
  const float t0 = (oh - bottom - packed_h) / oh, t1 = (oh - bottom) / oh;
  const float st[8] = {s0, t1, s0, t0, s1, t0, s1, t1};
  for (int i = 0; i < 4; ++i) {
    auto [u, v] = region->MapUV(st[2 * i], st[2 * i + 1], page.width, page.height);
    uvs[2 * i] = u;
    uvs[2 * i + 1] = v;
  }
}

void MeshAttachment::UpdateRegion(const Atlas* atlas) {
  const auto& r = shape->region_uvs;
  uvs.resize(r.size());
  if (!region || !atlas) {
    uvs = r;
    return;
  }
  const AtlasPage& page = atlas->page_of(*region);
  for (size_t i = 0; i + 1 < r.size(); i += 2) {
    auto [u, v] = region->MapUV(r[i], r[i + 1], page.width, page.height);
    uvs[i] = u;
    uvs[i + 1] = v;
  }
}

Attachment* Skin::Set(int slot, std::unique_ptr<Attachment> attachment) {
  auto& list = slots_[static_cast<size_t>(slot)];
  for (auto& a : list) {
    if (a->name() == attachment->name()) {
      a = std::move(attachment);
      return a.get();
    }
  }
  list.push_back(std::move(attachment));
  return list.back().get();
}

Attachment* Skin::Get(int slot, std::string_view name) const {
  if (slot < 0 || static_cast<size_t>(slot) >= slots_.size()) return nullptr;
  for (const auto& a : slots_[static_cast<size_t>(slot)])
    if (a->name() == name) return a.get();
  return nullptr;
}

int SkeletonData::FindBone(std::string_view name) const { return FindByName(bones, name); }
int SkeletonData::FindSlot(std::string_view name) const { return FindByName(slots, name); }
int SkeletonData::FindIk(std::string_view name) const { return FindByName(ik_constraints, name); }
int SkeletonData::FindTransform(std::string_view name) const { return FindByName(transform_constraints, name); }
int SkeletonData::FindPath(std::string_view name) const { return FindByName(path_constraints, name); }

const Skin* SkeletonData::FindSkin(std::string_view name) const {
  for (const auto& s : skins)
    if (s->name() == name) return s.get();
  return nullptr;
}

const EventData* SkeletonData::FindEvent(std::string_view name) const {
  int i = FindByName(events, name);
  return i < 0 ? nullptr : &events[static_cast<size_t>(i)];
}

const Animation* SkeletonData::FindAnimation(std::string_view name) const {
  for (const auto& a : animations)
    if (a->name() == name) return a.get();
  return nullptr;
}

}  // namespace quen::spine
