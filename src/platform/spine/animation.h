// Animations: timelines of keyed values, and how a timeline mixes its value into a pose.
//
// A timeline keys one property of one bone, slot or constraint over time. Between two keys the
// value follows the earlier key's curve: linear, stepped or a cubic Bezier whose handles are held
// in absolute time and value (older exports' normalised handles are converted when read).
//
// Mixing a keyed value v into the current value c, with setup value s and weight alpha:
//   Setup    s + (v - s) * alpha        before the first key: s
//   First    c + (v - c) * alpha        before the first key: c + (s - c) * alpha
//   Replace  c + (v - c) * alpha        before the first key: unchanged
//   Add      c + (v - s) * alpha        before the first key: unchanged
// Attachment and draw-order timelines switch instead of blending; mixing out (direction Out) with
// Setup puts the setup value back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quen::spine {

class Skeleton;
class VertexAttachment;
struct EventData;

enum class MixBlend { Setup, First, Replace, Add };
enum class MixDirection { In, Out };

// A fired event: the key's values, defaulting to its EventData's.
struct Event {
  const EventData* data = nullptr;
  float time = 0;
  int int_value = 0;
  float float_value = 0;
  std::string string_value;
  float volume = 1, balance = 0;
};

// What a timeline changes, as one number, so that mixing can tell which entries key the same
// property.
enum class Property : uint8_t {
  Rotate, X, Y, ScaleX, ScaleY, ShearX, ShearY, Inherit, Rgb, Alpha, Rgb2, Attachment, Deform,
  Event, DrawOrder, Ik, Transform, PathPosition, PathSpacing, PathMix
};
inline uint64_t PropertyId(Property p, uint32_t target, uint32_t extra = 0) {
  return (static_cast<uint64_t>(p) << 56) | (static_cast<uint64_t>(target & 0xffffff) << 32) | extra;
}

enum class TimelineKind {
  Bone, Inherit, Color, Attachment, Deform, DrawOrder, Event, Ik, Transform, Path
};

class Timeline {
 public:
  virtual ~Timeline() = default;
  // Poses `skeleton` at `time`. Events keyed in (last_time, time] are appended to `events` when
  // it is given; a last_time above time means the animation looped in between.
  virtual void Apply(Skeleton& skeleton, float last_time, float time, std::vector<const Event*>* events,
                     float alpha, MixBlend blend, MixDirection direction) const = 0;

  TimelineKind kind() const { return kind_; }
  const std::vector<uint64_t>& property_ids() const { return property_ids_; }
  size_t frame_count() const { return times_.size(); }
  float frame_time(size_t i) const { return times_[i]; }
  float duration() const { return times_.empty() ? 0.f : times_.back(); }

 protected:
  explicit Timeline(TimelineKind kind) : kind_(kind) {}
  // The last frame keyed at or before `time` (time must not be before the first frame).
  size_t FrameAt(float time) const;

  TimelineKind kind_;
  std::vector<uint64_t> property_ids_;
  std::vector<float> times_;
};

// Frames of `stride` values, each frame with its curve to the next.
class CurveTimeline : public Timeline {
 public:
  enum Curve : uint8_t { kLinear, kStepped, kBezier };
  int stride() const { return stride_; }
  void AddFrame(float time, const float* values);
  void SetStepped(size_t frame) { curves_[frame] = kStepped; }
  // Handles in absolute time and value for value `k` of the segment from `frame` to frame + 1.
  void SetBezier(size_t frame, int k, float cx1, float cy1, float cx2, float cy2);
  float value(size_t frame, int k) const { return values_[frame * static_cast<size_t>(stride_) + static_cast<size_t>(k)]; }
  // Value k at `time`, from `frame` = FrameAt(time).
  float ValueAt(size_t frame, int k, float time) const;
  // Weight from 0 to 1 of the next frame's values at `time` for single-curve timelines (deform).
  float Percent(size_t frame, float time) const;

 protected:
  CurveTimeline(TimelineKind kind, int stride) : Timeline(kind), stride_(stride) {}
  int stride_;
  std::vector<float> values_;
  std::vector<uint8_t> curves_;
  std::vector<float> bezier_;  // 4 per value per frame, sized on the first Bezier
};

class BoneTimeline : public CurveTimeline {
 public:
  enum Which : uint8_t { Rotate, Translate, TranslateX, TranslateY, Scale, ScaleX, ScaleY, Shear, ShearX, ShearY };
  BoneTimeline(Which which, int bone);
  void Apply(Skeleton&, float, float, std::vector<const Event*>*, float, MixBlend, MixDirection) const override;
  Which which() const { return which_; }
  int bone() const { return bone_; }

 private:
  Which which_;
  int bone_;
};

class InheritTimeline : public Timeline {
 public:
  explicit InheritTimeline(int bone);
  void AddFrame(float time, uint8_t inherit);
  void Apply(Skeleton&, float, float, std::vector<const Event*>*, float, MixBlend, MixDirection) const override;

 private:
  int bone_;
  std::vector<uint8_t> values_;
};

class ColorTimeline : public CurveTimeline {
 public:
  // Rgba: r g b a; Rgb: r g b; Alpha: a; Rgba2: r g b a  dark r g b; Rgb2: r g b  dark r g b.
  enum Which : uint8_t { Rgba, Rgb, Alpha, Rgba2, Rgb2 };
  static int StrideOf(Which which);
  ColorTimeline(Which which, int slot);
  void Apply(Skeleton&, float, float, std::vector<const Event*>*, float, MixBlend, MixDirection) const override;

 private:
  Which which_;
  int slot_;
};

class AttachmentTimeline : public Timeline {
 public:
  explicit AttachmentTimeline(int slot);
  void AddFrame(float time, std::string name, bool none);
  void Apply(Skeleton&, float, float, std::vector<const Event*>*, float, MixBlend, MixDirection) const override;
  int slot() const { return slot_; }

 private:
  int slot_;
  std::vector<std::string> names_;
  std::vector<uint8_t> none_;
};

class DeformTimeline : public CurveTimeline {
 public:
  // Frames hold whole vertex arrays: positions for unweighted vertices, offsets from the bind
  // positions for weighted ones.
  DeformTimeline(int slot, const VertexAttachment* attachment, size_t length);
  void AddFrame(float time, std::vector<float> vertices);
  void Apply(Skeleton&, float, float, std::vector<const Event*>*, float, MixBlend, MixDirection) const override;
  const VertexAttachment* attachment() const { return attachment_; }

 private:
  int slot_;
  const VertexAttachment* attachment_;
  size_t length_;
  std::vector<std::vector<float>> frames_;
};

class DrawOrderTimeline : public Timeline {
 public:
  DrawOrderTimeline(size_t slot_count);
  // `order` lists slot indices in drawing order; empty means the setup order.
  void AddFrame(float time, std::vector<int> order);
  void Apply(Skeleton&, float, float, std::vector<const Event*>*, float, MixBlend, MixDirection) const override;

 private:
  size_t slot_count_;
  std::vector<std::vector<int>> orders_;
};

class EventTimeline : public Timeline {
 public:
  EventTimeline();
  void AddFrame(Event event);
  void Apply(Skeleton&, float, float, std::vector<const Event*>*, float, MixBlend, MixDirection) const override;
  const std::vector<Event>& events() const { return events_; }

 private:
  void Collect(float after, float upto, std::vector<const Event*>& out) const;
  std::vector<Event> events_;
};

// mix, softness; bend direction, compress and stretch step with the keys.
class IkTimeline : public CurveTimeline {
 public:
  explicit IkTimeline(int constraint);
  void AddFrame(float time, float mix, float softness, int bend, bool compress, bool stretch);
  void Apply(Skeleton&, float, float, std::vector<const Event*>*, float, MixBlend, MixDirection) const override;

 private:
  int constraint_;
  std::vector<int8_t> bend_;
  std::vector<uint8_t> compress_, stretch_;
};

// mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY.
class TransformTimeline : public CurveTimeline {
 public:
  explicit TransformTimeline(int constraint);
  void Apply(Skeleton&, float, float, std::vector<const Event*>*, float, MixBlend, MixDirection) const override;

 private:
  int constraint_;
};

// Position (1 value), spacing (1) or mixes (mixRotate, mixX, mixY).
class PathTimeline : public CurveTimeline {
 public:
  enum Which : uint8_t { Position, Spacing, Mix };
  PathTimeline(Which which, int constraint);
  void Apply(Skeleton&, float, float, std::vector<const Event*>*, float, MixBlend, MixDirection) const override;

 private:
  Which which_;
  int constraint_;
};

class Animation {
 public:
  Animation(std::string name, std::vector<std::unique_ptr<Timeline>> timelines, float duration);
  const std::string& name() const { return name_; }
  float duration() const { return duration_; }
  const std::vector<std::unique_ptr<Timeline>>& timelines() const { return timelines_; }
  bool HasProperty(uint64_t id) const;
  bool HasAnyProperty(const std::vector<uint64_t>& ids) const;

  // Poses the skeleton at `time` (wrapped by the duration when looping), mixing with `alpha`.
  void Apply(Skeleton& skeleton, float last_time, float time, bool loop, std::vector<const Event*>* events,
             float alpha, MixBlend blend, MixDirection direction) const;

 private:
  std::string name_;
  std::vector<std::unique_ptr<Timeline>> timelines_;
  std::vector<uint64_t> properties_;  // sorted
  float duration_;
};

}  // namespace quen::spine
