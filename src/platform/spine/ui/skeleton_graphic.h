// SkeletonGraphic: a skeleton drawn on a canvas. Each frame it moves its animation state on by the
// frame's time (times its own time scale), poses the skeleton and, when the canvas is drawn, hands
// the renderer the skeleton's triangles: positions in its rectangle's local units (the skeleton's
// origin on the pivot, y up), scaled by its data asset's scale times kReferencePixelsPerUnit, each
// page's texture, and the slots' blend modes (additive and multiply; screen is drawn normally).
//
// Scripts reach the animation state, its track entries and the skeleton through small handles
// (Spine.AnimationState, Spine.TrackEntry, Spine.Skeleton, Spine.Bone) that share the graphic's
// pose and stay safe to hold: a handle of a released track entry or of a graphic that went
// answers with defaults and ignores what it is told.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/event_of.h"
#include "platform/spine/animation_state.h"
#include "platform/spine/draw_list.h"
#include "platform/spine/skeleton.h"
#include "platform/spine/ui/spine_assets.h"
#include "platform/ui/ui_components.h"

namespace quen::spine {

// Canvas units per scene unit.
inline constexpr float kReferencePixelsPerUnit = 100;

struct SkeletonInstance;

class ScriptTrackEntry : public engine::Reflected {
  QUEN_REFLECT(ScriptTrackEntry)
 public:
  ScriptTrackEntry(std::weak_ptr<SkeletonInstance> owner, TrackEntry* entry) : owner_(std::move(owner)), entry_(entry) {}
  // Null once the entry was released by its track (or its graphic went).
  TrackEntry* entry() const;
  void Release() { entry_ = nullptr; }

  std::string AnimationName() const;
  int TrackIndex() const;
  bool Loop() const;
  void SetLoop(bool loop);
  float TimeScale() const;
  void SetTimeScale(float scale);
  float TrackTime() const;
  void SetTrackTime(float seconds);
  float MixDuration() const;
  void SetMixDuration(float seconds);
  float Alpha() const;
  void SetAlpha(float alpha);
  float Delay() const;
  void SetDelay(float seconds);
  float AnimationEnd() const;
  bool IsComplete() const;

 private:
  std::weak_ptr<SkeletonInstance> owner_;
  TrackEntry* entry_;
};

// An event keyed in an animation, as a listener sees it.
class ScriptSpineEvent : public engine::Reflected {
  QUEN_REFLECT(ScriptSpineEvent)
 public:
  std::string Name, String;
  int Int = 0;
  float Float = 0, Time = 0;
};

class ScriptAnimationState : public engine::Reflected {
  QUEN_REFLECT(ScriptAnimationState)
 public:
  explicit ScriptAnimationState(std::weak_ptr<SkeletonInstance> owner) : owner_(std::move(owner)) {}

  // Null (and a warning naming the skeleton) for an animation the skeleton does not have.
  std::shared_ptr<ScriptTrackEntry> SetAnimation(int track, const std::string& name, bool loop);
  std::shared_ptr<ScriptTrackEntry> AddAnimation(int track, const std::string& name, bool loop, float delay);
  std::shared_ptr<ScriptTrackEntry> SetEmptyAnimation(int track, float mixDuration);
  std::shared_ptr<ScriptTrackEntry> AddEmptyAnimation(int track, float mixDuration, float delay);
  void SetEmptyAnimations(float mixDuration);
  void ClearTrack(int track);
  void ClearTracks();
  std::shared_ptr<ScriptTrackEntry> GetCurrent(int track);
  float TimeScale() const;
  void SetTimeScale(float scale);

  // Raised as things happen on any track: an entry becomes current, is interrupted, completes a
  // pass of its animation, leaves its track; and each event keyed in the time that passed.
  // (Scripts see them as Start, Interrupt, Complete, End and Event.)
  engine::EventOf<std::shared_ptr<ScriptTrackEntry>> OnStart, OnInterrupt, OnComplete, OnEnd;
  engine::EventOf<std::shared_ptr<ScriptTrackEntry>, std::shared_ptr<ScriptSpineEvent>> OnEvent;

  // The handle of an entry (one per entry while it lives).
  std::shared_ptr<ScriptTrackEntry> Handle(TrackEntry* entry);
  // Passes the runtime's listener calls to the events above.
  void Dispatch(TrackEntry& entry, EventType type, const Event* event);

 private:
  std::weak_ptr<SkeletonInstance> owner_;
  std::map<TrackEntry*, std::shared_ptr<ScriptTrackEntry>> entries_;
};

class ScriptBone : public engine::Reflected {
  QUEN_REFLECT(ScriptBone)
 public:
  ScriptBone(std::weak_ptr<SkeletonInstance> owner, int index) : owner_(std::move(owner)), index_(index) {}
  Bone* bone() const;
  std::string Name() const;
  float X() const;
  void SetX(float v);
  float Y() const;
  void SetY(float v);
  float Rotation() const;
  void SetRotation(float v);
  float ScaleX() const;
  void SetScaleX(float v);
  float ScaleY() const;
  void SetScaleY(float v);
  // Skeleton space, in the export's units.
  float WorldX() const;
  float WorldY() const;
  float WorldRotationX() const;

 private:
  std::weak_ptr<SkeletonInstance> owner_;
  int index_;
};

class ScriptSkeleton : public engine::Reflected {
  QUEN_REFLECT(ScriptSkeleton)
 public:
  explicit ScriptSkeleton(std::weak_ptr<SkeletonInstance> owner) : owner_(std::move(owner)) {}
  bool SetSkin(const std::string& name);
  bool SetAttachment(const std::string& slot, const std::string& attachment);
  void SetToSetupPose();
  void SetBonesToSetupPose();
  void SetSlotsToSetupPose();
  void UpdateWorldTransform();
  std::shared_ptr<ScriptBone> FindBone(const std::string& name);
  float ScaleX() const;
  void SetScaleX(float v);
  float ScaleY() const;
  void SetScaleY(float v);

 private:
  std::weak_ptr<SkeletonInstance> owner_;
};

// One graphic's pose: what the handles share.
struct SkeletonInstance {
  explicit SkeletonInstance(std::shared_ptr<SkeletonDataAsset> asset);
  ~SkeletonInstance();
  SkeletonInstance(const SkeletonInstance&) = delete;
  SkeletonInstance& operator=(const SkeletonInstance&) = delete;
  std::shared_ptr<SkeletonDataAsset> asset;
  Skeleton skeleton;
  AnimationState state;
  DrawList list;
  std::shared_ptr<ScriptAnimationState> script_state;
};

class SkeletonGraphic : public engine::UI::MeshGraphic {
  QUEN_REFLECT(SkeletonGraphic)
 public:
  std::shared_ptr<SkeletonDataAsset> skeletonDataAsset;
  std::string initialSkinName;
  std::string startingAnimation;
  bool startingLoop = false;
  float timeScale = 1;
  bool freeze = false;
  // Moves on by the frame's unscaled time rather than the scaled.
  bool unscaledTime = false;

  // Builds the skeleton and its animation state from the data asset (again with `overwrite`):
  // the setup pose, the initial skin, and the starting animation on track 0.
  void Initialize(bool overwrite);
  bool IsValid() const { return instance_ != nullptr; }
  // Scripts' handles (AnimationState, Skeleton); null before Initialize.
  std::shared_ptr<ScriptAnimationState> StateHandle() const;
  std::shared_ptr<ScriptSkeleton> SkeletonHandle() const;
  spine::Skeleton* skeleton() const { return instance_ ? &instance_->skeleton : nullptr; }
  spine::AnimationState* animationState() const { return instance_ ? &instance_->state : nullptr; }

  // Moves the animation on by `seconds` (times timeScale) and poses the skeleton.
  void UpdatePose(float seconds);

  void Awake() override;
  void Update() override;
  void PopulateMesh(std::vector<engine::UI::UIMesh>& out) const override;

 private:
  std::shared_ptr<SkeletonInstance> instance_;
};

}  // namespace quen::spine
