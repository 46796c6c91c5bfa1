// What scripts and scenes see of skeletons on the UI.
#include "platform/core/type_builder.h"
#include "platform/spine/ui/skeleton_graphic.h"
#include "platform/spine/ui/spine_assets.h"

namespace quen::spine {

QUEN_DEFINE_TYPE(SpineAtlasAsset, "Spine.SpineAtlasAsset", engine::Object) {
  type.Property<&SpineAtlasAsset::pageCount>("pageCount");
}

QUEN_DEFINE_TYPE(SkeletonDataAsset, "Spine.SkeletonDataAsset", engine::Object) {
  type.Property<&SkeletonDataAsset::scale>("scale");
  type.Property<&SkeletonDataAsset::defaultMix, &SkeletonDataAsset::set_defaultMix>("defaultMix");
  type.Method<&SkeletonDataAsset::GetAnimationNames>("GetAnimationNames");
}

QUEN_DEFINE_ROOT_TYPE(ScriptTrackEntry, "Spine.TrackEntry") {
  type.Property<&ScriptTrackEntry::AnimationName>("AnimationName");
  type.Property<&ScriptTrackEntry::TrackIndex>("TrackIndex");
  type.Property<&ScriptTrackEntry::Loop, &ScriptTrackEntry::SetLoop>("Loop");
  type.Property<&ScriptTrackEntry::TimeScale, &ScriptTrackEntry::SetTimeScale>("TimeScale");
  type.Property<&ScriptTrackEntry::TrackTime, &ScriptTrackEntry::SetTrackTime>("TrackTime");
  type.Property<&ScriptTrackEntry::MixDuration, &ScriptTrackEntry::SetMixDuration>("MixDuration");
  type.Property<&ScriptTrackEntry::Alpha, &ScriptTrackEntry::SetAlpha>("Alpha");
  type.Property<&ScriptTrackEntry::Delay, &ScriptTrackEntry::SetDelay>("Delay");
  type.Property<&ScriptTrackEntry::AnimationEnd>("AnimationEnd");
  type.Property<&ScriptTrackEntry::IsComplete>("IsComplete");
}

QUEN_DEFINE_ROOT_TYPE(ScriptSpineEvent, "Spine.Event") {
  type.ReadOnlyField<&ScriptSpineEvent::Name>("Name");
  type.ReadOnlyField<&ScriptSpineEvent::Int>("Int");
  type.ReadOnlyField<&ScriptSpineEvent::Float>("Float");
  type.ReadOnlyField<&ScriptSpineEvent::String>("String");
  type.ReadOnlyField<&ScriptSpineEvent::Time>("Time");
}

QUEN_DEFINE_ROOT_TYPE(ScriptAnimationState, "Spine.AnimationState") {
  type.Method<&ScriptAnimationState::SetAnimation>("SetAnimation");
  type.Method<&ScriptAnimationState::AddAnimation>("AddAnimation");
  type.Method<&ScriptAnimationState::SetEmptyAnimation>("SetEmptyAnimation");
  type.Method<&ScriptAnimationState::AddEmptyAnimation>("AddEmptyAnimation");
  type.Method<&ScriptAnimationState::SetEmptyAnimations>("SetEmptyAnimations");
  type.Method<&ScriptAnimationState::ClearTrack>("ClearTrack");
  type.Method<&ScriptAnimationState::ClearTracks>("ClearTracks");
  type.Method<&ScriptAnimationState::GetCurrent>("GetCurrent");
  type.Property<&ScriptAnimationState::TimeScale, &ScriptAnimationState::SetTimeScale>("TimeScale");
  type.Event<&ScriptAnimationState::OnStart>("Start");
  type.Event<&ScriptAnimationState::OnInterrupt>("Interrupt");
  type.Event<&ScriptAnimationState::OnComplete>("Complete");
  type.Event<&ScriptAnimationState::OnEnd>("End");
  type.Event<&ScriptAnimationState::OnEvent>("Event");
}

QUEN_DEFINE_ROOT_TYPE(ScriptBone, "Spine.Bone") {
  type.Property<&ScriptBone::Name>("Name");
  type.Property<&ScriptBone::X, &ScriptBone::SetX>("X");
  type.Property<&ScriptBone::Y, &ScriptBone::SetY>("Y");
  type.Property<&ScriptBone::Rotation, &ScriptBone::SetRotation>("Rotation");
  type.Property<&ScriptBone::ScaleX, &ScriptBone::SetScaleX>("ScaleX");
  type.Property<&ScriptBone::ScaleY, &ScriptBone::SetScaleY>("ScaleY");
  type.Property<&ScriptBone::WorldX>("WorldX");
  type.Property<&ScriptBone::WorldY>("WorldY");
  type.Property<&ScriptBone::WorldRotationX>("WorldRotationX");
}

QUEN_DEFINE_ROOT_TYPE(ScriptSkeleton, "Spine.Skeleton") {
  type.Method<&ScriptSkeleton::SetSkin>("SetSkin");
  type.Method<&ScriptSkeleton::SetAttachment>("SetAttachment");
  type.Method<&ScriptSkeleton::SetToSetupPose>("SetToSetupPose");
  type.Method<&ScriptSkeleton::SetBonesToSetupPose>("SetBonesToSetupPose");
  type.Method<&ScriptSkeleton::SetSlotsToSetupPose>("SetSlotsToSetupPose");
  type.Method<&ScriptSkeleton::UpdateWorldTransform>("UpdateWorldTransform");
  type.Method<&ScriptSkeleton::FindBone>("FindBone");
  type.Property<&ScriptSkeleton::ScaleX, &ScriptSkeleton::SetScaleX>("ScaleX");
  type.Property<&ScriptSkeleton::ScaleY, &ScriptSkeleton::SetScaleY>("ScaleY");
}

namespace {
std::shared_ptr<ScriptAnimationState> State(SkeletonGraphic* g) { return g->StateHandle(); }
std::shared_ptr<ScriptSkeleton> SkeletonOf(SkeletonGraphic* g) { return g->SkeletonHandle(); }
}  // namespace

QUEN_DEFINE_TYPE(SkeletonGraphic, "Spine.SkeletonGraphic", engine::UI::MeshGraphic) {
  type.ScriptField<&SkeletonGraphic::skeletonDataAsset>("skeletonDataAsset");
  type.Field<&SkeletonGraphic::initialSkinName>("initialSkinName");
  type.Field<&SkeletonGraphic::startingAnimation>("startingAnimation");
  type.Field<&SkeletonGraphic::startingLoop>("startingLoop");
  type.Field<&SkeletonGraphic::timeScale>("timeScale");
  type.Field<&SkeletonGraphic::freeze>("freeze");
  type.Field<&SkeletonGraphic::unscaledTime>("unscaledTime");
  type.Method<&SkeletonGraphic::Initialize>("Initialize");
  type.Property<&SkeletonGraphic::IsValid>("IsValid");
  type.Property<&State>("AnimationState");
  type.Property<&SkeletonOf>("Skeleton");
}

}  // namespace quen::spine
