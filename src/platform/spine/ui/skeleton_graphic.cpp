#include "platform/spine/ui/skeleton_graphic.h"

#include <exception>

#include "platform/base/log.h"
#include "platform/core/world.h"

namespace quen::spine {

using engine::RenderBlend;
using engine::UI::UIMesh;

SkeletonInstance::SkeletonInstance(std::shared_ptr<SkeletonDataAsset> a)
    : asset(std::move(a)), skeleton(asset->GetSkeletonData()), state(asset->stateData()) {}

SkeletonInstance::~SkeletonInstance() {
  // Entries released while the state goes must not reach handles that are going with it.
  state.listener = nullptr;
}

// ---------------------------------------------------------------- track entries

TrackEntry* ScriptTrackEntry::entry() const { return owner_.expired() ? nullptr : entry_; }

std::string ScriptTrackEntry::AnimationName() const {
  TrackEntry* e = entry();
  return e && e->animation ? e->animation->name() : std::string();
}
int ScriptTrackEntry::TrackIndex() const { return entry() ? entry()->track : -1; }
bool ScriptTrackEntry::Loop() const { return entry() && entry()->loop; }
void ScriptTrackEntry::SetLoop(bool loop) {
  if (TrackEntry* e = entry()) e->loop = loop;
}
float ScriptTrackEntry::TimeScale() const { return entry() ? entry()->time_scale : 0.f; }
void ScriptTrackEntry::SetTimeScale(float scale) {
  if (TrackEntry* e = entry()) e->time_scale = scale;
}
float ScriptTrackEntry::TrackTime() const { return entry() ? entry()->track_time : 0.f; }
void ScriptTrackEntry::SetTrackTime(float seconds) {
  if (TrackEntry* e = entry()) e->track_time = std::max(seconds, 0.f);
}
float ScriptTrackEntry::MixDuration() const { return entry() ? entry()->mix_duration : 0.f; }
void ScriptTrackEntry::SetMixDuration(float seconds) {
  if (TrackEntry* e = entry()) e->mix_duration = std::max(seconds, 0.f);
}
float ScriptTrackEntry::Alpha() const { return entry() ? entry()->alpha : 0.f; }
void ScriptTrackEntry::SetAlpha(float alpha) {
  if (TrackEntry* e = entry()) e->alpha = alpha;
}
float ScriptTrackEntry::Delay() const { return entry() ? entry()->delay : 0.f; }
void ScriptTrackEntry::SetDelay(float seconds) {
  if (TrackEntry* e = entry()) e->delay = seconds;
}
float ScriptTrackEntry::AnimationEnd() const { return entry() ? entry()->animation_end : 0.f; }
bool ScriptTrackEntry::IsComplete() const { return entry() && entry()->IsComplete(); }

// ---------------------------------------------------------------- animation state

namespace {

const char* FileOf(const SkeletonInstance& i) { return i.skeleton.data().file.c_str(); }

}  // namespace

std::shared_ptr<ScriptTrackEntry> ScriptAnimationState::Handle(TrackEntry* entry) {
  if (!entry) return nullptr;
  auto& handle = entries_[entry];
  if (!handle) handle = std::make_shared<ScriptTrackEntry>(owner_, entry);
  return handle;
}

void ScriptAnimationState::Dispatch(TrackEntry& entry, EventType type, const Event* event) {
  if (type == EventType::Dispose) {
    if (auto it = entries_.find(&entry); it != entries_.end()) {
      it->second->Release();
      entries_.erase(it);
    }
    return;
  }
  // A listener's error is the listener's: the runtime is in the middle of an update.
  try {
    switch (type) {
      case EventType::Start: OnStart(Handle(&entry)); break;
      case EventType::Interrupt: OnInterrupt(Handle(&entry)); break;
      case EventType::Complete: OnComplete(Handle(&entry)); break;
      case EventType::End: OnEnd(Handle(&entry)); break;
      case EventType::Event: {
        auto e = std::make_shared<ScriptSpineEvent>();
        if (event) {
          e->Name = event->data ? event->data->name : std::string();
          e->Int = event->int_value;
          e->Float = event->float_value;
          e->String = event->string_value;
          e->Time = event->time;
        }
        OnEvent(Handle(&entry), e);
        break;
      }
      case EventType::Dispose: break;
    }
  } catch (const std::exception& e) {
    log::Errorf("skeleton animation listener: {}", e.what());
  }
}

std::shared_ptr<ScriptTrackEntry> ScriptAnimationState::SetAnimation(int track, const std::string& name, bool loop) {
  auto owner = owner_.lock();
  if (!owner || track < 0) return nullptr;
  TrackEntry* e = owner->state.SetAnimation(track, name, loop);
  if (!e) log::Warningf("{}: there is no animation \"{}\"", FileOf(*owner), name);
  return Handle(e);
}

std::shared_ptr<ScriptTrackEntry> ScriptAnimationState::AddAnimation(int track, const std::string& name, bool loop, float delay) {
  auto owner = owner_.lock();
  if (!owner || track < 0) return nullptr;
  TrackEntry* e = owner->state.AddAnimation(track, name, loop, delay);
  if (!e) log::Warningf("{}: there is no animation \"{}\"", FileOf(*owner), name);
  return Handle(e);
}

std::shared_ptr<ScriptTrackEntry> ScriptAnimationState::SetEmptyAnimation(int track, float mixDuration) {
  auto owner = owner_.lock();
  return owner && track >= 0 ? Handle(owner->state.SetEmptyAnimation(track, mixDuration)) : nullptr;
}

std::shared_ptr<ScriptTrackEntry> ScriptAnimationState::AddEmptyAnimation(int track, float mixDuration, float delay) {
  auto owner = owner_.lock();
  return owner && track >= 0 ? Handle(owner->state.AddEmptyAnimation(track, mixDuration, delay)) : nullptr;
}

void ScriptAnimationState::SetEmptyAnimations(float mixDuration) {
  if (auto owner = owner_.lock()) owner->state.SetEmptyAnimations(mixDuration);
}

void ScriptAnimationState::ClearTrack(int track) {
  if (auto owner = owner_.lock(); owner && track >= 0) owner->state.ClearTrack(track);
}

void ScriptAnimationState::ClearTracks() {
  if (auto owner = owner_.lock()) owner->state.ClearTracks();
}

std::shared_ptr<ScriptTrackEntry> ScriptAnimationState::GetCurrent(int track) {
  auto owner = owner_.lock();
  return owner && track >= 0 ? Handle(owner->state.GetCurrent(track)) : nullptr;
}

float ScriptAnimationState::TimeScale() const {
  auto owner = owner_.lock();
  return owner ? owner->state.time_scale : 0.f;
}

void ScriptAnimationState::SetTimeScale(float scale) {
  if (auto owner = owner_.lock()) owner->state.time_scale = scale;
}

// ---------------------------------------------------------------- skeleton and bones

Bone* ScriptBone::bone() const {
  auto owner = owner_.lock();
  return owner ? &owner->skeleton.bones()[static_cast<size_t>(index_)] : nullptr;
}
std::string ScriptBone::Name() const { return bone() ? bone()->data().name : std::string(); }
float ScriptBone::X() const { return bone() ? bone()->x : 0.f; }
void ScriptBone::SetX(float v) {
  if (Bone* b = bone()) b->x = v;
}
float ScriptBone::Y() const { return bone() ? bone()->y : 0.f; }
void ScriptBone::SetY(float v) {
  if (Bone* b = bone()) b->y = v;
}
float ScriptBone::Rotation() const { return bone() ? bone()->rotation : 0.f; }
void ScriptBone::SetRotation(float v) {
  if (Bone* b = bone()) b->rotation = v;
}
float ScriptBone::ScaleX() const { return bone() ? bone()->scale_x : 0.f; }
void ScriptBone::SetScaleX(float v) {
  if (Bone* b = bone()) b->scale_x = v;
}
float ScriptBone::ScaleY() const { return bone() ? bone()->scale_y : 0.f; }
void ScriptBone::SetScaleY(float v) {
  if (Bone* b = bone()) b->scale_y = v;
}
float ScriptBone::WorldX() const { return bone() ? bone()->world_x : 0.f; }
float ScriptBone::WorldY() const { return bone() ? bone()->world_y : 0.f; }
float ScriptBone::WorldRotationX() const { return bone() ? bone()->WorldRotationX() : 0.f; }

bool ScriptSkeleton::SetSkin(const std::string& name) {
  auto owner = owner_.lock();
  if (!owner) return false;
  if (owner->skeleton.SetSkin(name)) return true;
  log::Warningf("{}: there is no skin \"{}\"", FileOf(*owner), name);
  return false;
}

bool ScriptSkeleton::SetAttachment(const std::string& slot, const std::string& attachment) {
  auto owner = owner_.lock();
  return owner && owner->skeleton.SetAttachment(slot, attachment);
}

void ScriptSkeleton::SetToSetupPose() {
  if (auto owner = owner_.lock()) owner->skeleton.SetToSetupPose();
}
void ScriptSkeleton::SetBonesToSetupPose() {
  if (auto owner = owner_.lock()) owner->skeleton.SetBonesToSetupPose();
}
void ScriptSkeleton::SetSlotsToSetupPose() {
  if (auto owner = owner_.lock()) owner->skeleton.SetSlotsToSetupPose();
}
void ScriptSkeleton::UpdateWorldTransform() {
  if (auto owner = owner_.lock()) owner->skeleton.UpdateWorldTransform();
}

std::shared_ptr<ScriptBone> ScriptSkeleton::FindBone(const std::string& name) {
  auto owner = owner_.lock();
  if (!owner) return nullptr;
  int index = owner->skeleton.data().FindBone(name);
  return index < 0 ? nullptr : std::make_shared<ScriptBone>(owner_, index);
}

float ScriptSkeleton::ScaleX() const {
  auto owner = owner_.lock();
  return owner ? owner->skeleton.scale_x : 0.f;
}
void ScriptSkeleton::SetScaleX(float v) {
  if (auto owner = owner_.lock()) owner->skeleton.scale_x = v;
}
float ScriptSkeleton::ScaleY() const {
  auto owner = owner_.lock();
  return owner ? owner->skeleton.scale_y : 0.f;
}
void ScriptSkeleton::SetScaleY(float v) {
  if (auto owner = owner_.lock()) owner->skeleton.scale_y = v;
}

// ---------------------------------------------------------------- the graphic

void SkeletonGraphic::Initialize(bool overwrite) {
  if (instance_ && !overwrite) return;
  instance_.reset();
  if (!skeletonDataAsset) return;
  auto instance = std::make_shared<SkeletonInstance>(skeletonDataAsset);
  instance->script_state = std::make_shared<ScriptAnimationState>(instance);
  ScriptAnimationState* handles = instance->script_state.get();
  instance->state.listener = [handles](spine::AnimationState&, TrackEntry& entry, EventType type, const Event* event) {
    handles->Dispatch(entry, type, event);
  };
  if (!initialSkinName.empty() && !instance->skeleton.SetSkin(initialSkinName))
    log::Warningf("{}: there is no skin \"{}\"", FileOf(*instance), initialSkinName);
  instance->skeleton.SetToSetupPose();
  if (!startingAnimation.empty() && !instance->state.SetAnimation(0, startingAnimation, startingLoop))
    log::Warningf("{}: there is no animation \"{}\"", FileOf(*instance), startingAnimation);
  instance->state.Apply(instance->skeleton);
  instance->skeleton.UpdateWorldTransform();
  instance_ = std::move(instance);
}

std::shared_ptr<ScriptAnimationState> SkeletonGraphic::StateHandle() const {
  return instance_ ? instance_->script_state : nullptr;
}

std::shared_ptr<ScriptSkeleton> SkeletonGraphic::SkeletonHandle() const {
  return instance_ ? std::make_shared<ScriptSkeleton>(instance_) : nullptr;
}

void SkeletonGraphic::UpdatePose(float seconds) {
  if (!instance_) return;
  // A listener may replace the skeleton (Initialize) while the state runs: keep this one alive.
  std::shared_ptr<SkeletonInstance> hold = instance_;
  hold->state.Update(seconds * timeScale);
  hold->state.Apply(hold->skeleton);
  hold->skeleton.UpdateWorldTransform();
}

void SkeletonGraphic::Awake() {
  if (skeletonDataAsset && !instance_) Initialize(false);
}

void SkeletonGraphic::Update() {
  if (freeze || !instance_) return;
  UpdatePose(static_cast<float>(unscaledTime ? engine::Time::unscaledDeltaTime() : engine::Time::deltaTime()));
}

namespace {

RenderBlend ToRender(BlendMode blend) {
  switch (blend) {
    case BlendMode::Additive: return RenderBlend::Additive;
    case BlendMode::Multiply: return RenderBlend::Multiply;
    case BlendMode::Normal:
    case BlendMode::Screen: break;
  }
  return RenderBlend::Normal;
}

}  // namespace

void SkeletonGraphic::PopulateMesh(std::vector<UIMesh>& out) const {
  if (!instance_) return;
  DrawList& list = instance_->list;
  list.Build(instance_->skeleton);
  const float k = instance_->asset->scale() * kReferencePixelsPerUnit;
  const auto& atlas = instance_->asset->atlasAsset();
  const auto& vertices = list.vertices();
  const auto& indices = list.indices();
  for (const DrawCommand& cmd : list.commands()) {
    UIMesh m;
    if (cmd.page && atlas) m.texture = atlas->PageTexture(cmd.page->index);
    m.blend = ToRender(cmd.blend);
    m.vertices.reserve(cmd.vertex_count);
    for (uint32_t i = 0; i < cmd.vertex_count; ++i) {
      const Vertex& v = vertices[cmd.first_vertex + i];
      engine::Color c{v.r / 255.f, v.g / 255.f, v.b / 255.f, v.a / 255.f};
      // The page's texture was made straight (see SpineAtlasAsset): so are its colours.
      if (cmd.premultiplied && c.a > 0) c = {std::min(c.r / c.a, 1.f), std::min(c.g / c.a, 1.f), std::min(c.b / c.a, 1.f), c.a};
      m.vertices.push_back({{v.x * k, v.y * k}, c, {v.u, v.v}});
    }
    m.indices.assign(indices.begin() + cmd.first_index, indices.begin() + cmd.first_index + cmd.index_count);
    out.push_back(std::move(m));
  }
}

}  // namespace quen::spine
