#include "platform/spine/animation.h"

#include <algorithm>
#include <cmath>

#include "platform/spine/angles.h"
#include "platform/spine/skeleton.h"

namespace quen::spine {
namespace {

// The keyed value `v` (absolute) mixed into `current`.
float Mix(float current, float setup, float v, float alpha, MixBlend blend) {
  switch (blend) {
    case MixBlend::Setup: return setup + (v - setup) * alpha;
    case MixBlend::First:
    case MixBlend::Replace: return current + (v - current) * alpha;
    case MixBlend::Add: return current + (v - setup) * alpha;
  }
  return current;
}

// Before the first key.
float Before(float current, float setup, float alpha, MixBlend blend) {
  switch (blend) {
    case MixBlend::Setup: return setup;
    case MixBlend::First: return current + (setup - current) * alpha;
    default: return current;
  }
}

float MixAngle(float current, float setup, float v, float alpha, MixBlend blend) {
  switch (blend) {
    case MixBlend::Setup: return setup + Wrap180(v - setup) * alpha;
    case MixBlend::First:
    case MixBlend::Replace: return current + Wrap180(v - current) * alpha;
    case MixBlend::Add: return current + (v - setup) * alpha;
  }
  return current;
}

// x(s) of a cubic Bezier from p0 to p3 with handles p1, p2.
inline float Cubic(float p0, float p1, float p2, float p3, float s) {
  const float r = 1 - s;
  return r * r * r * p0 + 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s * p3;
}

// The curve parameter at which x reaches `t`, x rising from t0 to t3 (handles clamped to the
// segment so that it rises monotonically).
float SolveBezier(float t0, float t1, float t2, float t3, float t) {
  const float span = t3 - t0;
  if (span <= 0) return 1;
  float lo = 0, hi = 1, s = std::clamp((t - t0) / span, 0.f, 1.f);
  // Newton steps from the linear guess, kept inside a shrinking bracket; float precision ends
  // the search long before the iteration cap.
  const float tolerance = 1e-5f * span;
  for (int i = 0; i < 12; ++i) {
    const float x = Cubic(t0, t1, t2, t3, s) - t;
    if (std::fabs(x) <= tolerance) break;
    if (x > 0) hi = s;
    else lo = s;
    const float r = 1 - s;
    const float dx = 3 * r * r * (t1 - t0) + 6 * r * s * (t2 - t1) + 3 * s * s * (t3 - t2);
    float next = dx > 1e-12f ? s - x / dx : (lo + hi) / 2;
    if (next <= lo || next >= hi) next = (lo + hi) / 2;
    if (std::fabs(next - s) < 1e-7f) {
      s = next;
      break;
    }
    s = next;
  }
  return s;
}

}  // namespace

size_t Timeline::FrameAt(float time) const {
  // times_ is sorted; the last frame with times_[i] <= time.
  auto it = std::upper_bound(times_.begin(), times_.end(), time);
  return it == times_.begin() ? 0 : static_cast<size_t>(it - times_.begin()) - 1;
}

void CurveTimeline::AddFrame(float time, const float* values) {
  times_.push_back(time);
  values_.insert(values_.end(), values, values + stride_);
  curves_.push_back(kLinear);
}

void CurveTimeline::SetBezier(size_t frame, int k, float cx1, float cy1, float cx2, float cy2) {
  if (bezier_.empty()) bezier_.resize(times_.capacity() * static_cast<size_t>(stride_) * 4);
  const size_t need = (frame + 1) * static_cast<size_t>(stride_) * 4;
  if (bezier_.size() < need) bezier_.resize(std::max(need, bezier_.size() * 2));
  curves_[frame] = kBezier;
  float* b = &bezier_[(frame * static_cast<size_t>(stride_) + static_cast<size_t>(k)) * 4];
  b[0] = cx1;
  b[1] = cy1;
  b[2] = cx2;
  b[3] = cy2;
}

float CurveTimeline::ValueAt(size_t frame, int k, float time) const {
  const float v1 = value(frame, k);
  if (frame + 1 >= times_.size() || curves_[frame] == kStepped) return v1;
  const float t1 = times_[frame], t2 = times_[frame + 1], v2 = value(frame + 1, k);
  if (curves_[frame] == kLinear) return t2 > t1 ? v1 + (v2 - v1) * (time - t1) / (t2 - t1) : v2;
  const float* b = &bezier_[(frame * static_cast<size_t>(stride_) + static_cast<size_t>(k)) * 4];
  const float cx1 = std::clamp(b[0], t1, t2), cx2 = std::clamp(b[2], t1, t2);
  const float s = SolveBezier(t1, cx1, cx2, t2, time);
  return Cubic(v1, b[1], b[3], v2, s);
}

float CurveTimeline::Percent(size_t frame, float time) const {
  if (frame + 1 >= times_.size() || curves_[frame] == kStepped) return 0;
  const float t1 = times_[frame], t2 = times_[frame + 1];
  if (t2 <= t1) return 1;
  if (curves_[frame] == kLinear) return (time - t1) / (t2 - t1);
  // Deform curves are keyed on a value from 0 to 1.
  const float* b = &bezier_[frame * static_cast<size_t>(stride_) * 4];
  const float s = SolveBezier(t1, std::clamp(b[0], t1, t2), std::clamp(b[2], t1, t2), t2, time);
  return Cubic(0, b[1], b[3], 1, s);
}

// ---------------------------------------------------------------- bones

BoneTimeline::BoneTimeline(Which which, int bone)
    : CurveTimeline(TimelineKind::Bone, (which == Translate || which == Scale || which == Shear) ? 2 : 1),
      which_(which), bone_(bone) {
  const auto b = static_cast<uint32_t>(bone);
  switch (which) {
    case Rotate: property_ids_ = {PropertyId(Property::Rotate, b)}; break;
    case Translate: property_ids_ = {PropertyId(Property::X, b), PropertyId(Property::Y, b)}; break;
    case TranslateX: property_ids_ = {PropertyId(Property::X, b)}; break;
    case TranslateY: property_ids_ = {PropertyId(Property::Y, b)}; break;
    case Scale: property_ids_ = {PropertyId(Property::ScaleX, b), PropertyId(Property::ScaleY, b)}; break;
    case ScaleX: property_ids_ = {PropertyId(Property::ScaleX, b)}; break;
    case ScaleY: property_ids_ = {PropertyId(Property::ScaleY, b)}; break;
    case Shear: property_ids_ = {PropertyId(Property::ShearX, b), PropertyId(Property::ShearY, b)}; break;
    case ShearX: property_ids_ = {PropertyId(Property::ShearX, b)}; break;
    case ShearY: property_ids_ = {PropertyId(Property::ShearY, b)}; break;
  }
}

void BoneTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha,
                         MixBlend blend, MixDirection) const {
  Bone& bone = skeleton.bones()[static_cast<size_t>(bone_)];
  if (!bone.active) return;
  const BoneData& s = bone.data();
  // The fields this timeline drives, with their setup values.
  float* field[2] = {nullptr, nullptr};
  float setup[2] = {0, 0};
  switch (which_) {
    case Rotate: field[0] = &bone.rotation; setup[0] = s.rotation; break;
    case Translate: field[0] = &bone.x; field[1] = &bone.y; setup[0] = s.x; setup[1] = s.y; break;
    case TranslateX: field[0] = &bone.x; setup[0] = s.x; break;
    case TranslateY: field[0] = &bone.y; setup[0] = s.y; break;
    case Scale: field[0] = &bone.scale_x; field[1] = &bone.scale_y; setup[0] = s.scale_x; setup[1] = s.scale_y; break;
    case ScaleX: field[0] = &bone.scale_x; setup[0] = s.scale_x; break;
    case ScaleY: field[0] = &bone.scale_y; setup[0] = s.scale_y; break;
    case Shear: field[0] = &bone.shear_x; field[1] = &bone.shear_y; setup[0] = s.shear_x; setup[1] = s.shear_y; break;
    case ShearX: field[0] = &bone.shear_x; setup[0] = s.shear_x; break;
    case ShearY: field[0] = &bone.shear_y; setup[0] = s.shear_y; break;
  }
  if (times_.empty()) return;
  if (time < times_[0]) {
    for (int k = 0; k < stride_; ++k) *field[k] = Before(*field[k], setup[k], alpha, blend);
    return;
  }
  const size_t frame = FrameAt(time);
  const bool scale = which_ == Scale || which_ == ScaleX || which_ == ScaleY;
  for (int k = 0; k < stride_; ++k) {
    const float keyed = ValueAt(frame, k, time);
    // Rotation, translation and shear are keyed as offsets from the setup pose, scale as a factor.
    const float v = scale ? keyed * setup[k] : keyed + setup[k];
    *field[k] = which_ == Rotate ? MixAngle(*field[k], setup[k], v, alpha, blend)
                                 : Mix(*field[k], setup[k], v, alpha, blend);
  }
}

InheritTimeline::InheritTimeline(int bone) : Timeline(TimelineKind::Inherit), bone_(bone) {
  property_ids_ = {PropertyId(Property::Inherit, static_cast<uint32_t>(bone))};
}

void InheritTimeline::AddFrame(float time, uint8_t inherit) {
  times_.push_back(time);
  values_.push_back(inherit);
}

void InheritTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float,
                            MixBlend blend, MixDirection direction) const {
  Bone& bone = skeleton.bones()[static_cast<size_t>(bone_)];
  if (!bone.active || times_.empty()) return;
  if (direction == MixDirection::Out || time < times_[0]) {
    if (blend == MixBlend::Setup || blend == MixBlend::First) bone.inherit = bone.data().inherit;
    return;
  }
  bone.inherit = static_cast<Inherit>(values_[FrameAt(time)]);
}

// ---------------------------------------------------------------- slots

int ColorTimeline::StrideOf(Which which) {
  switch (which) {
    case Rgba: return 4;
    case Rgb: return 3;
    case Alpha: return 1;
    case Rgba2: return 7;
    case Rgb2: return 6;
  }
  return 4;
}

ColorTimeline::ColorTimeline(Which which, int slot)
    : CurveTimeline(TimelineKind::Color, StrideOf(which)), which_(which), slot_(slot) {
  const auto s = static_cast<uint32_t>(slot);
  switch (which) {
    case Rgba: property_ids_ = {PropertyId(Property::Rgb, s), PropertyId(Property::Alpha, s)}; break;
    case Rgb: property_ids_ = {PropertyId(Property::Rgb, s)}; break;
    case Alpha: property_ids_ = {PropertyId(Property::Alpha, s)}; break;
    case Rgba2:
      property_ids_ = {PropertyId(Property::Rgb, s), PropertyId(Property::Alpha, s), PropertyId(Property::Rgb2, s)};
      break;
    case Rgb2: property_ids_ = {PropertyId(Property::Rgb, s), PropertyId(Property::Rgb2, s)}; break;
  }
}

void ColorTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha,
                          MixBlend blend, MixDirection) const {
  Slot& slot = skeleton.slots()[static_cast<size_t>(slot_)];
  if (!skeleton.bones()[static_cast<size_t>(slot.bone())].active || times_.empty()) return;
  const SlotData& sd = slot.data();
  float* field[7] = {};
  float setup[7] = {};
  int n = 0;
  auto add = [&](float& f, float s) {
    field[n] = &f;
    setup[n++] = s;
  };
  if (which_ != Alpha) {
    add(slot.color.r, sd.color.r);
    add(slot.color.g, sd.color.g);
    add(slot.color.b, sd.color.b);
  }
  if (which_ == Rgba || which_ == Alpha || which_ == Rgba2) add(slot.color.a, sd.color.a);
  if (which_ == Rgba2 || which_ == Rgb2) {
    add(slot.dark.r, sd.dark.r);
    add(slot.dark.g, sd.dark.g);
    add(slot.dark.b, sd.dark.b);
  }
  // Colours have no additive form; Add mixes like Replace.
  const MixBlend b = blend == MixBlend::Add ? MixBlend::Replace : blend;
  if (time < times_[0]) {
    for (int k = 0; k < n; ++k) *field[k] = Before(*field[k], setup[k], alpha, b);
    return;
  }
  const size_t frame = FrameAt(time);
  for (int k = 0; k < n; ++k)
    *field[k] = std::clamp(Mix(*field[k], setup[k], ValueAt(frame, k, time), alpha, b), 0.f, 1.f);
}

AttachmentTimeline::AttachmentTimeline(int slot) : Timeline(TimelineKind::Attachment), slot_(slot) {
  property_ids_ = {PropertyId(Property::Attachment, static_cast<uint32_t>(slot))};
}

void AttachmentTimeline::AddFrame(float time, std::string name, bool none) {
  times_.push_back(time);
  names_.push_back(std::move(name));
  none_.push_back(none ? 1 : 0);
}

void AttachmentTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float,
                               MixBlend blend, MixDirection direction) const {
  Slot& slot = skeleton.slots()[static_cast<size_t>(slot_)];
  if (!skeleton.bones()[static_cast<size_t>(slot.bone())].active || times_.empty()) return;
  auto set = [&](bool none, const std::string& name) {
    slot.SetAttachment(none || name.empty() ? nullptr : skeleton.GetAttachment(slot_, name));
  };
  if (direction == MixDirection::Out || time < times_[0]) {
    if (blend == MixBlend::Setup || blend == MixBlend::First) set(false, slot.data().attachment);
    return;
  }
  const size_t frame = FrameAt(time);
  set(none_[frame] != 0, names_[frame]);
}

DeformTimeline::DeformTimeline(int slot, const VertexAttachment* attachment, size_t length)
    : CurveTimeline(TimelineKind::Deform, 1), slot_(slot), attachment_(attachment), length_(length) {
  property_ids_ = {PropertyId(Property::Deform, static_cast<uint32_t>(slot), static_cast<uint32_t>(attachment->id))};
}

void DeformTimeline::AddFrame(float time, std::vector<float> vertices) {
  const float zero = 0;
  CurveTimeline::AddFrame(time, &zero);
  frames_.push_back(std::move(vertices));
}

void DeformTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha,
                           MixBlend blend, MixDirection) const {
  Slot& slot = skeleton.slots()[static_cast<size_t>(slot_)];
  if (!skeleton.bones()[static_cast<size_t>(slot.bone())].active || times_.empty()) return;
  const Attachment* current = slot.attachment();
  if (!current) return;
  const auto t = current->type();
  if (t != AttachmentType::Mesh && t != AttachmentType::BoundingBox && t != AttachmentType::Path && t != AttachmentType::Clipping)
    return;
  if (static_cast<const VertexAttachment*>(current)->timeline_attachment != attachment_) return;
  const VertexData& vd = *attachment_->vertex_data;
  const bool weighted = vd.weighted();
  // The setup shape in deform terms: positions when unweighted, zero offsets when weighted.
  auto setup = [&](size_t i) { return weighted ? 0.f : vd.vertices[i]; };
  std::vector<float>& deform = slot.deform;
  const bool had = deform.size() == length_;
  if (time < times_[0]) {
    if (blend == MixBlend::Setup) {
      deform.clear();
    } else if (blend == MixBlend::First && had) {
      if (alpha == 1) deform.clear();
      else
        for (size_t i = 0; i < length_; ++i) deform[i] += (setup(i) - deform[i]) * alpha;
    }
    return;
  }
  if (!had) {
    deform.resize(length_);
    for (size_t i = 0; i < length_; ++i) deform[i] = setup(i);
  }
  const size_t frame = FrameAt(time);
  const std::vector<float>& a = frames_[frame];
  const std::vector<float>* b = frame + 1 < frames_.size() ? &frames_[frame + 1] : nullptr;
  const float percent = b ? Percent(frame, time) : 0;
  for (size_t i = 0; i < length_; ++i) {
    float v = a[i];
    if (b && percent != 0) v += ((*b)[i] - v) * percent;
    switch (blend) {
      case MixBlend::Setup: deform[i] = setup(i) + (v - setup(i)) * alpha; break;
      case MixBlend::First:
      case MixBlend::Replace: deform[i] += (v - deform[i]) * alpha; break;
      case MixBlend::Add: deform[i] += (v - setup(i)) * alpha; break;
    }
  }
}

DrawOrderTimeline::DrawOrderTimeline(size_t slot_count) : Timeline(TimelineKind::DrawOrder), slot_count_(slot_count) {
  property_ids_ = {PropertyId(Property::DrawOrder, 0)};
}

void DrawOrderTimeline::AddFrame(float time, std::vector<int> order) {
  times_.push_back(time);
  orders_.push_back(std::move(order));
}

void DrawOrderTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float,
                              MixBlend blend, MixDirection direction) const {
  auto& order = skeleton.draw_order();
  auto setup = [&] {
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  };
  if (times_.empty()) return;
  if (direction == MixDirection::Out || time < times_[0]) {
    if (blend == MixBlend::Setup || blend == MixBlend::First) setup();
    return;
  }
  const auto& keyed = orders_[FrameAt(time)];
  if (keyed.empty() || keyed.size() != order.size()) setup();
  else std::copy(keyed.begin(), keyed.end(), order.begin());
}

EventTimeline::EventTimeline() : Timeline(TimelineKind::Event) { property_ids_ = {PropertyId(Property::Event, 0)}; }

void EventTimeline::AddFrame(Event event) {
  times_.push_back(event.time);
  events_.push_back(std::move(event));
}

void EventTimeline::Collect(float after, float upto, std::vector<const Event*>& out) const {
  auto first = std::upper_bound(times_.begin(), times_.end(), after);
  for (auto it = first; it != times_.end() && *it <= upto; ++it) out.push_back(&events_[static_cast<size_t>(it - times_.begin())]);
}

void EventTimeline::Apply(Skeleton&, float last_time, float time, std::vector<const Event*>* events, float,
                          MixBlend, MixDirection) const {
  if (!events || times_.empty()) return;
  if (last_time > time) {
    // Looped: the rest of the last pass, then the start of this one (a key at 0 included).
    Collect(last_time, INFINITY, *events);
    Collect(-1, time, *events);
  } else {
    Collect(last_time, time, *events);
  }
}

// ---------------------------------------------------------------- constraints

IkTimeline::IkTimeline(int constraint) : CurveTimeline(TimelineKind::Ik, 2), constraint_(constraint) {
  property_ids_ = {PropertyId(Property::Ik, static_cast<uint32_t>(constraint))};
}

void IkTimeline::AddFrame(float time, float mix, float softness, int bend, bool compress, bool stretch) {
  const float v[2] = {mix, softness};
  CurveTimeline::AddFrame(time, v);
  bend_.push_back(static_cast<int8_t>(bend));
  compress_.push_back(compress);
  stretch_.push_back(stretch);
}

void IkTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha, MixBlend blend,
                       MixDirection direction) const {
  IkConstraint& c = skeleton.ik_constraints()[static_cast<size_t>(constraint_)];
  if (!c.active || times_.empty()) return;
  const IkConstraintData& d = *c.data;
  if (time < times_[0]) {
    c.mix = Before(c.mix, d.mix, alpha, blend);
    c.softness = Before(c.softness, d.softness, alpha, blend);
    if (blend == MixBlend::Setup || blend == MixBlend::First) {
      c.bend_direction = d.bend_direction;
      c.compress = d.compress;
      c.stretch = d.stretch;
    }
    return;
  }
  const size_t frame = FrameAt(time);
  c.mix = Mix(c.mix, d.mix, ValueAt(frame, 0, time), alpha, blend == MixBlend::Add ? MixBlend::Replace : blend);
  c.softness = Mix(c.softness, d.softness, ValueAt(frame, 1, time), alpha, blend == MixBlend::Add ? MixBlend::Replace : blend);
  if (direction == MixDirection::Out) {
    if (blend == MixBlend::Setup) {
      c.bend_direction = d.bend_direction;
      c.compress = d.compress;
      c.stretch = d.stretch;
    }
  } else {
    c.bend_direction = bend_[frame];
    c.compress = compress_[frame] != 0;
    c.stretch = stretch_[frame] != 0;
  }
}

TransformTimeline::TransformTimeline(int constraint) : CurveTimeline(TimelineKind::Transform, 6), constraint_(constraint) {
  property_ids_ = {PropertyId(Property::Transform, static_cast<uint32_t>(constraint))};
}

void TransformTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha,
                              MixBlend blend, MixDirection) const {
  TransformConstraint& c = skeleton.transform_constraints()[static_cast<size_t>(constraint_)];
  if (!c.active || times_.empty()) return;
  const TransformConstraintData& d = *c.data;
  float* field[6] = {&c.mix_rotate, &c.mix_x, &c.mix_y, &c.mix_scale_x, &c.mix_scale_y, &c.mix_shear_y};
  const float setup[6] = {d.mix_rotate, d.mix_x, d.mix_y, d.mix_scale_x, d.mix_scale_y, d.mix_shear_y};
  const MixBlend b = blend == MixBlend::Add ? MixBlend::Replace : blend;
  if (time < times_[0]) {
    for (int k = 0; k < 6; ++k) *field[k] = Before(*field[k], setup[k], alpha, b);
    return;
  }
  const size_t frame = FrameAt(time);
  for (int k = 0; k < 6; ++k) *field[k] = Mix(*field[k], setup[k], ValueAt(frame, k, time), alpha, b);
}

PathTimeline::PathTimeline(Which which, int constraint)
    : CurveTimeline(TimelineKind::Path, which == Mix ? 3 : 1), which_(which), constraint_(constraint) {
  const auto c = static_cast<uint32_t>(constraint);
  property_ids_ = {PropertyId(which == Position ? Property::PathPosition : which == Spacing ? Property::PathSpacing : Property::PathMix, c)};
}

void PathTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha,
                         MixBlend blend, MixDirection) const {
  PathConstraint& c = skeleton.path_constraints()[static_cast<size_t>(constraint_)];
  if (!c.active || times_.empty()) return;
  const PathConstraintData& d = *c.data;
  float* field[3] = {};
  float setup[3] = {};
  int n = 0;
  switch (which_) {
    case Position: field[n] = &c.position; setup[n++] = d.position; break;
    case Spacing: field[n] = &c.spacing; setup[n++] = d.spacing; break;
    case Mix:
      field[0] = &c.mix_rotate, setup[0] = d.mix_rotate;
      field[1] = &c.mix_x, setup[1] = d.mix_x;
      field[2] = &c.mix_y, setup[2] = d.mix_y;
      n = 3;
      break;
  }
  const MixBlend b = (which_ == Mix && blend == MixBlend::Add) ? MixBlend::Replace : blend;
  if (time < times_[0]) {
    for (int k = 0; k < n; ++k) *field[k] = Before(*field[k], setup[k], alpha, b);
    return;
  }
  const size_t frame = FrameAt(time);
  for (int k = 0; k < n; ++k) *field[k] = quen::spine::Mix(*field[k], setup[k], ValueAt(frame, k, time), alpha, b);
}

// ---------------------------------------------------------------- Animation

Animation::Animation(std::string name, std::vector<std::unique_ptr<Timeline>> timelines, float duration)
    : name_(std::move(name)), timelines_(std::move(timelines)), duration_(duration) {
  for (const auto& t : timelines_) properties_.insert(properties_.end(), t->property_ids().begin(), t->property_ids().end());
  std::sort(properties_.begin(), properties_.end());
  properties_.erase(std::unique(properties_.begin(), properties_.end()), properties_.end());
}

bool Animation::HasProperty(uint64_t id) const { return std::binary_search(properties_.begin(), properties_.end(), id); }

bool Animation::HasAnyProperty(const std::vector<uint64_t>& ids) const {
  for (uint64_t id : ids)
    if (HasProperty(id)) return true;
  return false;
}

void Animation::Apply(Skeleton& skeleton, float last_time, float time, bool loop, std::vector<const Event*>* events,
                      float alpha, MixBlend blend, MixDirection direction) const {
  if (loop && duration_ > 0) {
    time = std::fmod(time, duration_);
    if (last_time > 0) last_time = std::fmod(last_time, duration_);
  }
  for (const auto& t : timelines_) t->Apply(skeleton, last_time, time, events, alpha, blend, direction);
}

}  // namespace quen::spine
