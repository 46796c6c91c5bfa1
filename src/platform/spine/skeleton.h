// A skeleton instance: the current pose of one skeleton data — bone transforms, slot colours and
// attachments, draw order, skin and constraint values.
//
// Coordinates are Spine's: y up, angles in degrees counter-clockwise. A bone's world transform is
// the matrix [a b; c d] and the position (world_x, world_y) of its origin; it maps bone-local
// points to skeleton world space (which includes the skeleton's own position and scale).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/spine/skeleton_data.h"

namespace quen::spine {

class Skeleton;

class Bone {
 public:
  Bone(const BoneData& data, int parent) : data_(&data), parent_(parent) { SetToSetupPose(); }
  const BoneData& data() const { return *data_; }
  int parent() const { return parent_; }
  void SetToSetupPose();

  // Local pose.
  float x = 0, y = 0, rotation = 0, scale_x = 1, scale_y = 1, shear_x = 0, shear_y = 0;
  Inherit inherit = Inherit::Normal;
  // World transform.
  float a = 1, b = 0, c = 0, d = 1, world_x = 0, world_y = 0;
  bool active = true;

  float WorldRotationX() const;  // degrees of the local x axis in world space
  float WorldScaleX() const;
  float WorldScaleY() const;
  void LocalToWorld(float lx, float ly, float& wx, float& wy) const {
    wx = a * lx + b * ly + world_x;
    wy = c * lx + d * ly + world_y;
  }
  void WorldToLocal(float wx, float wy, float& lx, float& ly) const;

 private:
  const BoneData* data_;
  int parent_;
};

class Slot {
 public:
  explicit Slot(const SlotData& data) : data_(&data) {}
  const SlotData& data() const { return *data_; }
  int bone() const { return data_->bone; }

  Color color;
  Color dark{0, 0, 0, 1};
  const Attachment* attachment() const { return attachment_; }
  // Changing to an attachment with other deform keys drops the current deform.
  void SetAttachment(const Attachment* attachment);
  // Deformed vertices of the current attachment (see DeformTimeline); empty for its setup shape.
  std::vector<float> deform;

 private:
  const SlotData* data_;
  const Attachment* attachment_ = nullptr;
};

// Constraint instances: the values animations key, starting from their data's.
struct IkConstraint {
  const IkConstraintData* data;
  float mix = 1, softness = 0;
  int bend_direction = 1;
  bool compress = false, stretch = false, active = true;
  void SetToSetupPose() {
    mix = data->mix;
    softness = data->softness;
    bend_direction = data->bend_direction;
    compress = data->compress;
    stretch = data->stretch;
  }
};

struct TransformConstraint {
  const TransformConstraintData* data;
  float mix_rotate = 1, mix_x = 1, mix_y = 1, mix_scale_x = 1, mix_scale_y = 1, mix_shear_y = 1;
  bool active = true;
  void SetToSetupPose() {
    mix_rotate = data->mix_rotate;
    mix_x = data->mix_x;
    mix_y = data->mix_y;
    mix_scale_x = data->mix_scale_x;
    mix_scale_y = data->mix_scale_y;
    mix_shear_y = data->mix_shear_y;
  }
};

struct PathConstraint {
  const PathConstraintData* data;
  float position = 0, spacing = 0, mix_rotate = 1, mix_x = 1, mix_y = 1;
  bool active = true;
  void SetToSetupPose() {
    position = data->position;
    spacing = data->spacing;
    mix_rotate = data->mix_rotate;
    mix_x = data->mix_x;
    mix_y = data->mix_y;
  }
};

class Skeleton {
 public:
  explicit Skeleton(std::shared_ptr<const SkeletonData> data);

  const SkeletonData& data() const { return *data_; }
  const std::shared_ptr<const SkeletonData>& shared_data() const { return data_; }

  std::vector<Bone>& bones() { return bones_; }
  const std::vector<Bone>& bones() const { return bones_; }
  std::vector<Slot>& slots() { return slots_; }
  const std::vector<Slot>& slots() const { return slots_; }
  // Slot indices in drawing order, back to front.
  std::vector<int>& draw_order() { return draw_order_; }
  const std::vector<int>& draw_order() const { return draw_order_; }
  std::vector<IkConstraint>& ik_constraints() { return ik_; }
  std::vector<TransformConstraint>& transform_constraints() { return transform_; }
  std::vector<PathConstraint>& path_constraints() { return path_; }

  Bone* FindBone(std::string_view name);
  Slot* FindSlot(std::string_view name);

  // Poses every bone's world transform from its local pose, then applies the IK and transform
  // constraints in their order. (Path constraints are read and keyed but not applied.)
  void UpdateWorldTransform();

  void SetToSetupPose();
  void SetBonesToSetupPose();
  void SetSlotsToSetupPose();

  // The current skin (null for the default skin alone). Changing skins keeps attachments that the
  // new skin has under the same names; with no skin before, each slot's setup attachment is
  // attached from the new skin. Returns false for an unknown name (the skin is left as it was).
  const Skin* skin() const { return skin_; }
  bool SetSkin(std::string_view name);
  void SetSkin(const Skin* skin);

  // The attachment of that name for the slot: from the current skin, else the default skin.
  const Attachment* GetAttachment(int slot, std::string_view name) const;
  // Sets a slot's attachment by name; an empty name clears it. False when either is unknown.
  bool SetAttachment(std::string_view slot, std::string_view attachment);

  Color color;
  float x = 0, y = 0;
  // Negative scales flip the skeleton.
  float scale_x = 1, scale_y = 1;

 private:
  void UpdateBoneWorld(Bone& bone) const;
  void UpdateActive();
  void ApplyIk(const IkConstraint& ik);
  void ApplyTransform(const TransformConstraint& tc);
  void RefreshAfter(const std::vector<int>& changed, bool keep_changed);

  std::shared_ptr<const SkeletonData> data_;
  std::vector<Bone> bones_;
  std::vector<Slot> slots_;
  std::vector<int> draw_order_;
  std::vector<IkConstraint> ik_;
  std::vector<TransformConstraint> transform_;
  std::vector<PathConstraint> path_;
  // Constraints in application order: kind (0 IK, 1 transform) and index.
  std::vector<std::pair<int, int>> constraint_order_;
  std::vector<uint8_t> dirty_;
  const Skin* skin_ = nullptr;
};

// Computes world positions of a vertex attachment's vertices on this slot (deform applied):
// `count` floats from vertex float `start`, written to `out` every `stride` floats from `offset`.
void ComputeWorldVertices(const Skeleton& skeleton, const Slot& slot, const VertexAttachment& attachment,
                          size_t start, size_t count, float* out, size_t offset, size_t stride);
// The four world corners of a region attachment on a bone, in the order of RegionAttachment::offsets.
void ComputeWorldVertices(const Bone& bone, const RegionAttachment& region, float* out, size_t offset, size_t stride);

}  // namespace quen::spine
