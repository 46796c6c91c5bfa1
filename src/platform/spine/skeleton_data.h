// Skeleton data: the stateless description read from a Spine export — bones, slots, skins and
// their attachments, constraints, events and animations. Many skeleton instances share one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/spine/animation.h"
#include "platform/spine/atlas.h"

namespace quen::spine {

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
  bool operator==(const Color&) const = default;
};

// How a bone takes on its parent's world transform.
enum class Inherit : uint8_t { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };
enum class BlendMode : uint8_t { Normal, Additive, Multiply, Screen };

struct BoneData {
  int index = 0;
  std::string name;
  int parent = -1;  // always an earlier bone
  float length = 0;
  float x = 0, y = 0, rotation = 0, scale_x = 1, scale_y = 1, shear_x = 0, shear_y = 0;
  Inherit inherit = Inherit::Normal;
  bool skin_required = false;  // active only while the skin lists it
  Color color{0.61f, 0.61f, 0.61f, 1};
};

struct SlotData {
  int index = 0;
  std::string name;
  int bone = 0;
  Color color;
  bool has_dark = false;
  Color dark{0, 0, 0, 1};
  std::string attachment;  // the setup attachment, empty for none
  BlendMode blend = BlendMode::Normal;
};

struct EventData {
  std::string name;
  int int_value = 0;
  float float_value = 0;
  std::string string_value;
  std::string audio_path;
  float volume = 1, balance = 0;
};

struct ConstraintData {
  std::string name;
  int order = 0;
  bool skin_required = false;
  std::vector<int> bones;
};

struct IkConstraintData : ConstraintData {
  int target = 0;
  int bend_direction = 1;
  bool compress = false, stretch = false, uniform = false;
  float mix = 1, softness = 0;
};

struct TransformConstraintData : ConstraintData {
  int target = 0;
  bool local = false, relative = false;
  float offset_rotation = 0, offset_x = 0, offset_y = 0, offset_scale_x = 0, offset_scale_y = 0, offset_shear_y = 0;
  float mix_rotate = 1, mix_x = 1, mix_y = 1, mix_scale_x = 1, mix_scale_y = 1, mix_shear_y = 1;
};

enum class PositionMode : uint8_t { Fixed, Percent };
enum class SpacingMode : uint8_t { Length, Fixed, Percent, Proportional };
enum class RotateMode : uint8_t { Tangent, Chain, ChainScale };

struct PathConstraintData : ConstraintData {
  int target_slot = 0;
  PositionMode position_mode = PositionMode::Percent;
  SpacingMode spacing_mode = SpacingMode::Length;
  RotateMode rotate_mode = RotateMode::Tangent;
  float offset_rotation = 0, position = 0, spacing = 0;
  float mix_rotate = 1, mix_x = 1, mix_y = 1;
};

// ---------------------------------------------------------------- attachments

enum class AttachmentType : uint8_t { Region, Mesh, BoundingBox, Path, Point, Clipping };

class Attachment {
 public:
  virtual ~Attachment() = default;
  AttachmentType type() const { return type_; }
  const std::string& name() const { return name_; }

 protected:
  Attachment(AttachmentType type, std::string name) : type_(type), name_(std::move(name)) {}

 private:
  AttachmentType type_;
  std::string name_;
};

// A numbered series of regions shown one at a time ("path" + zero-padded number).
struct Sequence {
  int count = 0, start = 1, digits = 0, setup_index = 0;
};

class RegionAttachment : public Attachment {
 public:
  explicit RegionAttachment(std::string name) : Attachment(AttachmentType::Region, std::move(name)) {}
  std::string path;
  float x = 0, y = 0, rotation = 0, scale_x = 1, scale_y = 1, width = 32, height = 32;
  Color color;
  bool has_sequence = false;
  Sequence sequence;
  const AtlasRegion* region = nullptr;  // null when read without an atlas
  // Bone-space corners and their texture coordinates: bottom-left, top-left, top-right,
  // bottom-right, x then y.
  std::array<float, 8> offsets{};
  std::array<float, 8> uvs{};

  // Places the corners and texture coordinates from the region (or the whole image without one).
  void UpdateRegion(const Atlas* atlas);
};

// The vertices a mesh, bounding box, clipping or path attachment is made of. Unweighted: x, y in
// the slot's bone's space. Weighted: per vertex, `bones` holds the influence count then the bone
// indices, and `vertices` holds x, y and weight of each influence in that bone's space.
struct VertexData {
  std::vector<int> bones;
  std::vector<float> vertices;
  int world_vertices_length = 0;  // 2 per vertex
  bool weighted() const { return !bones.empty(); }
};

class VertexAttachment : public Attachment {
 public:
  std::shared_ptr<const VertexData> vertex_data;
  // Deform keys are shared with the parent of a linked mesh that takes its parent's timelines.
  const VertexAttachment* timeline_attachment = this;
  int id = 0;  // unique in its skeleton data

  int world_vertices_length() const { return vertex_data ? vertex_data->world_vertices_length : 0; }

 protected:
  VertexAttachment(AttachmentType type, std::string name) : Attachment(type, std::move(name)) {}
};

struct MeshShape {
  std::vector<float> region_uvs;  // 0..1 over the original image, t downwards
  std::vector<int> triangles;
  int hull_length = 0;
  std::vector<int> edges;
};

class MeshAttachment : public VertexAttachment {
 public:
  explicit MeshAttachment(std::string name) : VertexAttachment(AttachmentType::Mesh, std::move(name)) {}
  std::string path;
  Color color;
  float width = 0, height = 0;
  bool has_sequence = false;
  Sequence sequence;
  std::shared_ptr<const MeshShape> shape;
  const MeshAttachment* parent_mesh = nullptr;  // set for a linked mesh
  const AtlasRegion* region = nullptr;
  std::vector<float> uvs;  // page texture coordinates, 2 per vertex

  void UpdateRegion(const Atlas* atlas);
};

class BoundingBoxAttachment : public VertexAttachment {
 public:
  explicit BoundingBoxAttachment(std::string name) : VertexAttachment(AttachmentType::BoundingBox, std::move(name)) {}
  Color color;
};

class ClippingAttachment : public VertexAttachment {
 public:
  explicit ClippingAttachment(std::string name) : VertexAttachment(AttachmentType::Clipping, std::move(name)) {}
  int end_slot = -1;
  Color color;
};

class PathAttachment : public VertexAttachment {
 public:
  explicit PathAttachment(std::string name) : VertexAttachment(AttachmentType::Path, std::move(name)) {}
  bool closed = false, constant_speed = true;
  std::vector<float> lengths;
  Color color;
};

class PointAttachment : public Attachment {
 public:
  explicit PointAttachment(std::string name) : Attachment(AttachmentType::Point, std::move(name)) {}
  float x = 0, y = 0, rotation = 0;
  Color color;
};

class Skin {
 public:
  explicit Skin(std::string name, size_t slot_count) : name_(std::move(name)), slots_(slot_count) {}
  const std::string& name() const { return name_; }

  // Replaces an attachment of that name on that slot.
  Attachment* Set(int slot, std::unique_ptr<Attachment> attachment);
  Attachment* Get(int slot, std::string_view name) const;
  // Every attachment of a slot, in the order they were read.
  const std::vector<std::unique_ptr<Attachment>>& attachments(int slot) const { return slots_[static_cast<size_t>(slot)]; }
  size_t slot_count() const { return slots_.size(); }

  // Bones and constraints that are active only while this skin is.
  std::vector<int> bones, ik, transform, path;

 private:
  std::string name_;
  std::vector<std::vector<std::unique_ptr<Attachment>>> slots_;
};

class SkeletonData {
 public:
  std::string file;     // where it was read from, for messages
  std::string version;  // as written, e.g. "4.1.23"
  int version_major = 0, version_minor = 0;
  std::string hash;
  float x = 0, y = 0, width = 0, height = 0, fps = 30, reference_scale = 100;
  std::string images_path, audio_path;

  std::vector<BoneData> bones;
  std::vector<SlotData> slots;
  std::vector<std::unique_ptr<Skin>> skins;
  const Skin* default_skin = nullptr;
  std::vector<EventData> events;
  std::vector<IkConstraintData> ik_constraints;
  std::vector<TransformConstraintData> transform_constraints;
  std::vector<PathConstraintData> path_constraints;
  std::vector<std::unique_ptr<Animation>> animations;
  // Regions referenced by attachments live in the atlas; keep it while the data lives.
  std::shared_ptr<const Atlas> atlas;

  int FindBone(std::string_view name) const;
  int FindSlot(std::string_view name) const;
  const Skin* FindSkin(std::string_view name) const;
  const EventData* FindEvent(std::string_view name) const;
  const Animation* FindAnimation(std::string_view name) const;
  int FindIk(std::string_view name) const;
  int FindTransform(std::string_view name) const;
  int FindPath(std::string_view name) const;
};

}  // namespace quen::spine
