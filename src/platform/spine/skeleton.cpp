#include "platform/spine/skeleton.h"

#include <algorithm>
#include <cmath>

#include "platform/spine/angles.h"

namespace quen::spine {

// ---------------------------------------------------------------- Bone

void Bone::SetToSetupPose() {
  const BoneData& bd = *data_;
  x = bd.x;
  y = bd.y;
  rotation = bd.rotation;
  scale_x = bd.scale_x;
  scale_y = bd.scale_y;
  shear_x = bd.shear_x;
  shear_y = bd.shear_y;
  inherit = bd.inherit;
}

float Bone::WorldRotationX() const { return std::atan2(c, a) * kRadDeg; }
float Bone::WorldScaleX() const { return std::sqrt(a * a + c * c); }
float Bone::WorldScaleY() const { return std::sqrt(b * b + d * d); }

void Bone::WorldToLocal(float wx, float wy, float& lx, float& ly) const {
  const float det = a * d - b * c;
  if (std::fabs(det) < 1e-12f) {
    lx = ly = 0;
    return;
  }
  const float inv = 1 / det, px = wx - world_x, py = wy - world_y;
  lx = (px * d - py * b) * inv;
  ly = (py * a - px * c) * inv;
}

// ---------------------------------------------------------------- Slot

void Slot::SetAttachment(const Attachment* attachment) {
  if (attachment == attachment_) return;
  auto timeline_of = [](const Attachment* a) -> const VertexAttachment* {
    if (!a) return nullptr;
    switch (a->type()) {
      case AttachmentType::Mesh:
      case AttachmentType::BoundingBox:
      case AttachmentType::Path:
      case AttachmentType::Clipping:
        return static_cast<const VertexAttachment*>(a)->timeline_attachment;
      default:
        return nullptr;
    }
  };
  if (!attachment || !attachment_ || timeline_of(attachment) != timeline_of(attachment_)) deform.clear();
  attachment_ = attachment;
}

// ---------------------------------------------------------------- Skeleton

Skeleton::Skeleton(std::shared_ptr<const SkeletonData> data) : data_(std::move(data)) {
  bones_.reserve(data_->bones.size());
  for (const auto& bd : data_->bones) bones_.emplace_back(bd, bd.parent);
  slots_.reserve(data_->slots.size());
  for (const auto& sd : data_->slots) slots_.emplace_back(sd);
  for (const auto& c : data_->ik_constraints) ik_.push_back({&c});
  for (const auto& c : data_->transform_constraints) transform_.push_back({&c});
  for (const auto& c : data_->path_constraints) path_.push_back({&c});
  for (size_t i = 0; i < ik_.size(); ++i) constraint_order_.emplace_back(0, static_cast<int>(i));
  for (size_t i = 0; i < transform_.size(); ++i) constraint_order_.emplace_back(1, static_cast<int>(i));
  std::stable_sort(constraint_order_.begin(), constraint_order_.end(), [this](auto l, auto r) {
    auto order = [this](std::pair<int, int> k) {
      return k.first == 0 ? ik_[static_cast<size_t>(k.second)].data->order : transform_[static_cast<size_t>(k.second)].data->order;
    };
    return order(l) < order(r);
  });
  dirty_.resize(bones_.size());
  SetToSetupPose();
  UpdateActive();
}

Bone* Skeleton::FindBone(std::string_view name) {
  int i = data_->FindBone(name);
  return i < 0 ? nullptr : &bones_[static_cast<size_t>(i)];
}

Slot* Skeleton::FindSlot(std::string_view name) {
  int i = data_->FindSlot(name);
  return i < 0 ? nullptr : &slots_[static_cast<size_t>(i)];
}

void Skeleton::SetToSetupPose() {
  SetBonesToSetupPose();
  SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
  for (auto& b : bones_) b.SetToSetupPose();
  for (auto& c : ik_) c.SetToSetupPose();
  for (auto& c : transform_) c.SetToSetupPose();
  for (auto& c : path_) c.SetToSetupPose();
}

void Skeleton::SetSlotsToSetupPose() {
  draw_order_.resize(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    draw_order_[i] = static_cast<int>(i);
    slot.color = slot.data().color;
    slot.dark = slot.data().dark;
    slot.SetAttachment(slot.data().attachment.empty() ? nullptr : GetAttachment(static_cast<int>(i), slot.data().attachment));
    slot.deform.clear();
  }
}

bool Skeleton::SetSkin(std::string_view name) {
  const Skin* skin = data_->FindSkin(name);
  if (!skin) return false;
  SetSkin(skin);
  return true;
}

void Skeleton::SetSkin(const Skin* skin) {
  if (skin == skin_) return;
  if (skin) {
    if (skin_) {
      // Keep what the new skin has under the names now attached.
      for (size_t i = 0; i < slots_.size(); ++i) {
        const Attachment* current = slots_[i].attachment();
        if (!current) continue;
        for (const auto& a : skin_->attachments(static_cast<int>(i))) {
          if (a.get() != current) continue;
          if (const Attachment* replacement = skin->Get(static_cast<int>(i), current->name()))
            slots_[i].SetAttachment(replacement);
          break;
        }
      }
    } else {
      for (size_t i = 0; i < slots_.size(); ++i) {
        const std::string& name = slots_[i].data().attachment;
        if (name.empty()) continue;
        if (const Attachment* a = skin->Get(static_cast<int>(i), name)) slots_[i].SetAttachment(a);
      }
    }
  }
  skin_ = skin;
  UpdateActive();
}

const Attachment* Skeleton::GetAttachment(int slot, std::string_view name) const {
  if (skin_)
    if (const Attachment* a = skin_->Get(slot, name)) return a;
  return data_->default_skin ? data_->default_skin->Get(slot, name) : nullptr;
}

bool Skeleton::SetAttachment(std::string_view slot_name, std::string_view attachment) {
  int slot = data_->FindSlot(slot_name);
  if (slot < 0) return false;
  const Attachment* a = nullptr;
  if (!attachment.empty()) {
    a = GetAttachment(slot, attachment);
    if (!a) return false;
  }
  slots_[static_cast<size_t>(slot)].SetAttachment(a);
  return true;
}

// Bones and constraints marked as belonging to skins are active only while the current skin
// lists them; a bone under an inactive bone, and a constraint on one, are inactive too.
void Skeleton::UpdateActive() {
  auto in_skin = [this](std::vector<int> Skin::*list, int index) {
    if (!skin_) return false;
    const std::vector<int>& l = skin_->*list;
    return std::find(l.begin(), l.end(), index) != l.end();
  };
  for (size_t i = 0; i < bones_.size(); ++i) {
    Bone& b = bones_[i];
    b.active = (!b.data().skin_required || in_skin(&Skin::bones, static_cast<int>(i))) &&
               (b.parent() < 0 || bones_[static_cast<size_t>(b.parent())].active);
  }
  auto active = [&](const ConstraintData& d, std::vector<int> Skin::*list, int index, int target) {
    if (d.skin_required && !in_skin(list, index)) return false;
    if (target >= 0 && !bones_[static_cast<size_t>(target)].active) return false;
    for (int bone : d.bones)
      if (!bones_[static_cast<size_t>(bone)].active) return false;
    return true;
  };
  for (size_t i = 0; i < ik_.size(); ++i)
    ik_[i].active = active(*ik_[i].data, &Skin::ik, static_cast<int>(i), ik_[i].data->target);
  for (size_t i = 0; i < transform_.size(); ++i)
    transform_[i].active = active(*transform_[i].data, &Skin::transform, static_cast<int>(i), transform_[i].data->target);
  for (size_t i = 0; i < path_.size(); ++i)
    path_[i].active = active(*path_[i].data, &Skin::path, static_cast<int>(i), -1);
}

void Skeleton::UpdateBoneWorld(Bone& bone) const {
  const float sx = scale_x, sy = scale_y;
  const float rx = bone.rotation + bone.shear_x, ry = bone.rotation + 90 + bone.shear_y;
  // The local matrix: x axis at rx scaled by scale_x, y axis at ry scaled by scale_y.
  const float la = CosDeg(rx) * bone.scale_x, lb = CosDeg(ry) * bone.scale_y;
  const float lc = SinDeg(rx) * bone.scale_x, ld = SinDeg(ry) * bone.scale_y;
  if (bone.parent() < 0) {
    bone.a = la * sx;
    bone.b = lb * sx;
    bone.c = lc * sy;
    bone.d = ld * sy;
    bone.world_x = bone.x * sx + x;
    bone.world_y = bone.y * sy + y;
    return;
  }
  const Bone& p = bones_[static_cast<size_t>(bone.parent())];
  bone.world_x = p.a * bone.x + p.b * bone.y + p.world_x;
  bone.world_y = p.c * bone.x + p.d * bone.y + p.world_y;
  // The parent's matrix without the skeleton's own scale, which every mode keeps.
  const float isx = sx == 0 ? 0 : 1 / sx, isy = sy == 0 ? 0 : 1 / sy;
  const float pa = p.a * isx, pb = p.b * isx, pc = p.c * isy, pd = p.d * isy;
  float ma = 1, mb = 0, mc = 0, md = 1;  // what the local matrix is multiplied by, before skeleton scale
  switch (bone.inherit) {
    case Inherit::Normal:
      bone.a = p.a * la + p.b * lc;
      bone.b = p.a * lb + p.b * ld;
      bone.c = p.c * la + p.d * lc;
      bone.d = p.c * lb + p.d * ld;
      return;
    case Inherit::OnlyTranslation:
      ma = 1, mb = 0, mc = 0, md = 1;
      break;
    case Inherit::NoRotationOrReflection: {
      // The parent's stretch along its own axes: scale kept, rotation, reflection and shear
      // dropped.
      float k1 = std::sqrt(pa * pa + pc * pc), angle;
      const float det = std::fabs(pa * pd - pb * pc);
      float k2;
      if (k1 > 1e-4f) {
        angle = std::atan2(pc, pa);
        k2 = det / k1;
      } else {
        k2 = std::sqrt(pb * pb + pd * pd);
        angle = std::atan2(pd, pb) - kPi / 2;
        k1 = 0;
      }
      const float cs = std::cos(angle), sn = std::sin(angle);
      // R(angle) * diag(k1, k2) * R(-angle)
      ma = k1 * cs * cs + k2 * sn * sn;
      mb = (k1 - k2) * cs * sn;
      mc = mb;
      md = k1 * sn * sn + k2 * cs * cs;
      break;
    }
    case Inherit::NoScale:
    case Inherit::NoScaleOrReflection: {
      // The bone's x axis turned by the parent, at unit length; y axis perpendicular, flipped
      // when the parent (not the skeleton) reflects and reflection is inherited.
      const float cs = CosDeg(bone.rotation), sn = SinDeg(bone.rotation);
      float ux = pa * cs + pb * sn, uy = pc * cs + pd * sn;
      float len = std::sqrt(ux * ux + uy * uy);
      if (len > 1e-5f) {
        ux /= len;
        uy /= len;
      }
      float flip = 1;
      if (bone.inherit == Inherit::NoScale && pa * pd - pb * pc < 0) flip = -1;
      const float vx = -uy * flip, vy = ux * flip;
      // Then shear and scale in that frame (the rotation is already in u).
      const float sa = CosDeg(bone.shear_x) * bone.scale_x, sb = CosDeg(90 + bone.shear_y) * bone.scale_y;
      const float sc = SinDeg(bone.shear_x) * bone.scale_x, sd = SinDeg(90 + bone.shear_y) * bone.scale_y;
      bone.a = (ux * sa + vx * sc) * sx;
      bone.b = (ux * sb + vx * sd) * sx;
      bone.c = (uy * sa + vy * sc) * sy;
      bone.d = (uy * sb + vy * sd) * sy;
      return;
    }
  }
  bone.a = (ma * la + mb * lc) * sx;
  bone.b = (ma * lb + mb * ld) * sx;
  bone.c = (mc * la + md * lc) * sy;
  bone.d = (mc * lb + md * ld) * sy;
}

void Skeleton::UpdateWorldTransform() {
  for (auto& b : bones_)
    if (b.active) UpdateBoneWorld(b);
  for (auto [kind, index] : constraint_order_) {
    if (kind == 0) {
      const IkConstraint& ik = ik_[static_cast<size_t>(index)];
      if (ik.active && ik.mix != 0) ApplyIk(ik);
    } else {
      const TransformConstraint& tc = transform_[static_cast<size_t>(index)];
      if (tc.active) ApplyTransform(tc);
    }
  }
}

// Recomputes the world transforms of the descendants of `changed` (and of `changed` themselves
// unless `keep_changed`, when a constraint set their world transform directly).
void Skeleton::RefreshAfter(const std::vector<int>& changed, bool keep_changed) {
  std::fill(dirty_.begin(), dirty_.end(), 0);
  for (int i : changed) dirty_[static_cast<size_t>(i)] = 1;
  for (size_t i = 0; i < bones_.size(); ++i) {
    Bone& b = bones_[i];
    bool parent_dirty = b.parent() >= 0 && dirty_[static_cast<size_t>(b.parent())];
    if (dirty_[i]) {
      if (!keep_changed && b.active) UpdateBoneWorld(b);
    } else if (parent_dirty) {
      dirty_[i] = 1;
      if (b.active) UpdateBoneWorld(b);
    }
  }
}

namespace {

// Turns a bone's local rotation so that its world x axis turns by `world_delta` degrees.
void TurnBone(Bone& bone, const Bone* parent, float world_delta) {
  float det = parent ? parent->a * parent->d - parent->b * parent->c : 1;
  bone.rotation += det < 0 ? -world_delta : world_delta;
}

}  // namespace

void Skeleton::ApplyIk(const IkConstraint& ik) {
  const IkConstraintData& d = *ik.data;
  const Bone& target = bones_[static_cast<size_t>(d.target)];
  const float tx = target.world_x, ty = target.world_y;
  if (d.bones.size() == 1) {
    Bone& bone = bones_[static_cast<size_t>(d.bones[0])];
    const Bone* parent = bone.parent() >= 0 ? &bones_[static_cast<size_t>(bone.parent())] : nullptr;
    const float want = std::atan2(ty - bone.world_y, tx - bone.world_x) * kRadDeg;
    TurnBone(bone, parent, Wrap180(want - bone.WorldRotationX()) * ik.mix);
    if ((ik.compress || ik.stretch) && bone.data().length > 0) {
      const float length = bone.data().length * bone.WorldScaleX();
      const float dist = std::hypot(tx - bone.world_x, ty - bone.world_y);
      if ((ik.compress && dist < length) || (ik.stretch && dist > length && length > 1e-4f)) {
        const float s = (dist / length - 1) * ik.mix + 1;
        bone.scale_x *= s;
        if (d.uniform) bone.scale_y *= s;
      }
    }
    RefreshAfter({d.bones[0]}, false);
    return;
  }
  // Two bones: the parent turns so that the child's tip reaches the target, bending the joint by
  // the law of cosines; the child then points at the target.
  Bone& first = bones_[static_cast<size_t>(d.bones[0])];
  Bone& second = bones_[static_cast<size_t>(d.bones[1])];
  const Bone* grand = first.parent() >= 0 ? &bones_[static_cast<size_t>(first.parent())] : nullptr;
  const float l1 = std::hypot(second.world_x - first.world_x, second.world_y - first.world_y);
  const float l2 = second.data().length * second.WorldScaleX();
  const float dx = tx - first.world_x, dy = ty - first.world_y;
  float dist = std::hypot(dx, dy);
  if (l1 < 1e-4f) {
    RefreshAfter({d.bones[0]}, false);
    return;
  }
  float bend = 0;
  if (l2 > 1e-4f && dist > 1e-4f) {
    float cosine = (l1 * l1 + dist * dist - l2 * l2) / (2 * l1 * dist);
    cosine = std::clamp(cosine, -1.f, 1.f);
    bend = std::acos(cosine) * kRadDeg;
  }
  // The joint bends to the clockwise side of the root-to-target line for a positive direction,
  // so that the child turns counter-clockwise relative to its parent.
  const float target_angle = std::atan2(dy, dx) * kRadDeg;
  const float first_want = target_angle - bend * static_cast<float>(ik.bend_direction);
  const float first_now = std::atan2(second.world_y - first.world_y, second.world_x - first.world_x) * kRadDeg;
  TurnBone(first, grand, Wrap180(first_want - first_now) * ik.mix);
  RefreshAfter({d.bones[0]}, false);
  const float want = std::atan2(ty - second.world_y, tx - second.world_x) * kRadDeg;
  TurnBone(second, &first, Wrap180(want - second.WorldRotationX()) * ik.mix);
  RefreshAfter({d.bones[1]}, false);
}

void Skeleton::ApplyTransform(const TransformConstraint& tc) {
  const TransformConstraintData& d = *tc.data;
  const Bone& target = bones_[static_cast<size_t>(d.target)];
  if (d.local) {
    for (int index : d.bones) {
      Bone& bone = bones_[static_cast<size_t>(index)];
      if (d.relative) {
        bone.rotation += (target.rotation + d.offset_rotation) * tc.mix_rotate;
        bone.x += (target.x + d.offset_x) * tc.mix_x;
        bone.y += (target.y + d.offset_y) * tc.mix_y;
        bone.scale_x *= ((target.scale_x - 1 + d.offset_scale_x) * tc.mix_scale_x) + 1;
        bone.scale_y *= ((target.scale_y - 1 + d.offset_scale_y) * tc.mix_scale_y) + 1;
        bone.shear_y += (target.shear_y + d.offset_shear_y) * tc.mix_shear_y;
      } else {
        bone.rotation += Wrap180(target.rotation + d.offset_rotation - bone.rotation) * tc.mix_rotate;
        bone.x += (target.x + d.offset_x - bone.x) * tc.mix_x;
        bone.y += (target.y + d.offset_y - bone.y) * tc.mix_y;
        if (bone.scale_x != 0) bone.scale_x += (target.scale_x + d.offset_scale_x - bone.scale_x) * tc.mix_scale_x;
        if (bone.scale_y != 0) bone.scale_y += (target.scale_y + d.offset_scale_y - bone.scale_y) * tc.mix_scale_y;
        bone.shear_y += (target.shear_y + d.offset_shear_y - bone.shear_y) * tc.mix_shear_y;
      }
    }
    RefreshAfter(d.bones, false);
    return;
  }
  // World space: move each bone's world axes and origin towards the target's (with offsets).
  const float ta = target.a, tb = target.b, tcc = target.c, td = target.d;
  const float reflect = ta * td - tb * tcc > 0 ? 1.f : -1.f;
  const float offset_rot = d.offset_rotation * reflect, offset_shear = d.offset_shear_y * reflect;
  for (int index : d.bones) {
    Bone& bone = bones_[static_cast<size_t>(index)];
    if (tc.mix_rotate != 0) {
      float r = d.relative ? std::atan2(tcc, ta) + offset_rot * kDegRad
                           : Wrap180((std::atan2(tcc, ta) - std::atan2(bone.c, bone.a)) * kRadDeg + offset_rot) * kDegRad;
      r *= tc.mix_rotate;
      const float cs = std::cos(r), sn = std::sin(r);
      const float a = bone.a, b = bone.b, c = bone.c, dd = bone.d;
      bone.a = cs * a - sn * c;
      bone.b = cs * b - sn * dd;
      bone.c = sn * a + cs * c;
      bone.d = sn * b + cs * dd;
    }
    if (tc.mix_x != 0 || tc.mix_y != 0) {
      float px, py;
      target.LocalToWorld(d.offset_x, d.offset_y, px, py);
      if (d.relative) {
        bone.world_x += (px - target.world_x) * tc.mix_x;
        bone.world_y += (py - target.world_y) * tc.mix_y;
      } else {
        bone.world_x += (px - bone.world_x) * tc.mix_x;
        bone.world_y += (py - bone.world_y) * tc.mix_y;
      }
    }
    if (tc.mix_scale_x != 0) {
      float s = std::sqrt(bone.a * bone.a + bone.c * bone.c);
      if (s > 1e-5f) {
        const float ts = std::sqrt(ta * ta + tcc * tcc);
        const float want = d.relative ? s * (ts - 1 + d.offset_scale_x) + s : ts + d.offset_scale_x;
        s = (s + (want - s) * tc.mix_scale_x) / s;
        bone.a *= s;
        bone.c *= s;
      }
    }
    if (tc.mix_scale_y != 0) {
      float s = std::sqrt(bone.b * bone.b + bone.d * bone.d);
      if (s > 1e-5f) {
        const float ts = std::sqrt(tb * tb + td * td);
        float want = d.relative ? s * (ts - 1 + d.offset_scale_y) + s : ts + d.offset_scale_y;
        s = (s + (want - s) * tc.mix_scale_y) / s;
        bone.b *= s;
        bone.d *= s;
      }
    }
    if (tc.mix_shear_y != 0) {
      // The angle of the y axis from the x axis, moved towards the target's.
      const float by = std::atan2(bone.d, bone.b), bx = std::atan2(bone.c, bone.a);
      const float ty_ = std::atan2(td, tb), tx_ = std::atan2(tcc, ta);
      float r = d.relative ? (ty_ - tx_ - kPi / 2 + offset_shear * kDegRad)
                           : Wrap180(((ty_ - tx_) - (by - bx) + offset_shear * kDegRad) * kRadDeg) * kDegRad;
      const float angle = by + r * tc.mix_shear_y;
      const float len = std::sqrt(bone.b * bone.b + bone.d * bone.d);
      bone.b = std::cos(angle) * len;
      bone.d = std::sin(angle) * len;
    }
  }
  RefreshAfter(d.bones, true);
}

// ---------------------------------------------------------------- world vertices

void ComputeWorldVertices(const Bone& bone, const RegionAttachment& region, float* out, size_t offset, size_t stride) {
  for (int i = 0; i < 4; ++i) {
    float* o = out + offset + static_cast<size_t>(i) * stride;
    bone.LocalToWorld(region.offsets[2 * i], region.offsets[2 * i + 1], o[0], o[1]);
  }
}

void ComputeWorldVertices(const Skeleton& skeleton, const Slot& slot, const VertexAttachment& attachment,
                          size_t start, size_t count, float* out, size_t offset, size_t stride) {
  const VertexData& vd = *attachment.vertex_data;
  const std::vector<float>& deform = slot.deform;
  const auto& bones = skeleton.bones();
  if (!vd.weighted()) {
    const float* v = deform.size() == vd.vertices.size() ? deform.data() : vd.vertices.data();
    const Bone& bone = bones[static_cast<size_t>(slot.bone())];
    for (size_t i = start, w = offset; i < start + count; i += 2, w += stride)
      bone.LocalToWorld(v[i], v[i + 1], out[w], out[w + 1]);
    return;
  }
  // Skip the influences of the vertices before `start`.
  size_t bi = 0, vi = 0;
  for (size_t i = 0; i < start; i += 2) {
    const size_t n = static_cast<size_t>(vd.bones[bi]);
    bi += n + 1;
    vi += n;
  }
  const bool deformed = deform.size() == vd.vertices.size() / 3 * 2;
  for (size_t w = offset, i = start; i < start + count; i += 2, w += stride) {
    float wx = 0, wy = 0;
    const size_t n = static_cast<size_t>(vd.bones[bi++]);
    for (size_t k = 0; k < n; ++k, ++vi, ++bi) {
      const Bone& bone = bones[static_cast<size_t>(vd.bones[bi])];
      float vx = vd.vertices[vi * 3], vy = vd.vertices[vi * 3 + 1];
      const float weight = vd.vertices[vi * 3 + 2];
      if (deformed) {
        vx += deform[vi * 2];
        vy += deform[vi * 2 + 1];
      }
      wx += (bone.a * vx + bone.b * vy + bone.world_x) * weight;
      wy += (bone.c * vx + bone.d * vy + bone.world_y) * weight;
    }
    out[w] = wx;
    out[w + 1] = wy;
  }
}

}  // namespace quen::spine
