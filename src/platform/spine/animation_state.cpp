#include "platform/spine/animation_state.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/spine/skeleton.h"

namespace quen::spine {
namespace {

// Tracks are few (a base and a handful of layers); a larger index is a caller's fault.
constexpr int kMaxTracks = 64;

}  // namespace

bool AnimationStateData::SetMix(std::string_view from, std::string_view to, float duration) {
  const Animation* a = data_->FindAnimation(from);
  const Animation* b = data_->FindAnimation(to);
  if (!a || !b) return false;
  SetMix(a, b, duration);
  return true;
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const {
  auto it = mixes_.find({from, to});
  return it == mixes_.end() ? default_mix : it->second;
}

float TrackEntry::AnimationTime() const {
  if (loop) {
    const float duration = animation_end - animation_start;
    if (duration == 0) return animation_start;
    return std::fmod(track_time, duration) + animation_start;
  }
  return std::min(track_time + animation_start, animation_end);
}

float TrackEntry::TrackComplete() const {
  const float duration = animation_end - animation_start;
  if (duration != 0) {
    if (loop) return duration * (1 + std::floor(track_time / duration));
    if (track_time < duration) return duration;
  }
  return track_time;
}

const Animation& AnimationState::EmptyAnimation() {
  static const Animation empty("<empty>", {}, 0);
  return empty;
}

AnimationState::AnimationState(std::shared_ptr<const AnimationStateData> data) : data_(std::move(data)) {}

AnimationState::~AnimationState() = default;

TrackEntry* AnimationState::Expand(int track) {
  if (static_cast<size_t>(track) >= tracks_.size()) tracks_.resize(static_cast<size_t>(track) + 1, nullptr);
  return tracks_[static_cast<size_t>(track)];
}

TrackEntry* AnimationState::GetCurrent(int track) const {
  return track >= 0 && static_cast<size_t>(track) < tracks_.size() ? tracks_[static_cast<size_t>(track)] : nullptr;
}

TrackEntry* AnimationState::NewEntry(int track, const Animation* animation, bool loop, TrackEntry* last) {
  TrackEntry* e;
  if (!free_.empty()) {
    e = free_.back();
    free_.pop_back();
    auto modes = std::move(e->modes);
    auto hold = std::move(e->hold_mix);
    *e = TrackEntry();
    e->modes = std::move(modes);
    e->hold_mix = std::move(hold);
    e->modes.clear();
    e->hold_mix.clear();
  } else {
    pool_.push_back(std::make_unique<TrackEntry>());
    e = pool_.back().get();
  }
  e->animation = animation;
  e->track = track;
  e->loop = loop;
  e->track_end = FLT_MAX;
  e->animation_end = animation->duration();
  e->mix_duration = last ? data_->GetMix(last->animation, animation) : 0;
  return e;
}

void AnimationState::SetCurrent(int track, TrackEntry* entry, bool interrupt) {
  TrackEntry* from = Expand(track);
  tracks_[static_cast<size_t>(track)] = entry;
  entry->previous = nullptr;
  if (from) {
    if (interrupt) Queue(EventType::Interrupt, from);
    entry->mixing_from = from;
    from->mixing_to = entry;
    entry->mix_time = 0;
    // Interrupting a mix part way: what the interrupted entry showed counts only as far as it had
    // mixed in, so the pose does not jump.
    if (from->mixing_from && from->mix_duration > 0)
      entry->interrupt_alpha *= std::min(1.f, from->mix_time / from->mix_duration);
  }
  Queue(EventType::Start, entry);
  animations_changed_ = true;
}

void AnimationState::DisposeNext(TrackEntry* entry) {
  for (TrackEntry* next = entry->next; next; next = next->next) Queue(EventType::Dispose, next);
  entry->next = nullptr;
}

TrackEntry* AnimationState::SetAnimation(int track, std::string_view animation, bool loop) {
  return SetAnimation(track, data_->skeleton_data().FindAnimation(animation), loop);
}

TrackEntry* AnimationState::SetAnimation(int track, const Animation* animation, bool loop) {
  if (!animation || track < 0 || track >= kMaxTracks) return nullptr;
  bool interrupt = true;
  TrackEntry* current = Expand(track);
  if (current) {
    if (current->next_track_last == -1) {
      // Never applied: replace it outright instead of mixing from a pose never shown.
      TrackEntry* older = current->mixing_from;
      tracks_[static_cast<size_t>(track)] = older;
      if (older) older->mixing_to = nullptr;
      current->mixing_from = nullptr;
      Queue(EventType::Interrupt, current);
      Queue(EventType::End, current);
      DisposeNext(current);
      current = older;
      interrupt = false;
    } else {
      DisposeNext(current);
    }
  }
  TrackEntry* entry = NewEntry(track, animation, loop, current);
  SetCurrent(track, entry, interrupt);
  Drain();
  return entry;
}

TrackEntry* AnimationState::AddAnimation(int track, std::string_view animation, bool loop, float delay) {
  return AddAnimation(track, data_->skeleton_data().FindAnimation(animation), loop, delay);
}

TrackEntry* AnimationState::AddAnimation(int track, const Animation* animation, bool loop, float delay) {
  if (!animation || track < 0 || track >= kMaxTracks) return nullptr;
  TrackEntry* last = Expand(track);
  if (last)
    while (last->next) last = last->next;
  TrackEntry* entry = NewEntry(track, animation, loop, last);
  if (!last) {
    SetCurrent(track, entry, true);
    Drain();
  } else {
    last->next = entry;
    entry->previous = last;
    if (delay <= 0) delay = std::max(delay + last->TrackComplete() - entry->mix_duration, 0.f);
  }
  entry->delay = delay;
  return entry;
}

TrackEntry* AnimationState::SetEmptyAnimation(int track, float mix_duration) {
  TrackEntry* e = SetAnimation(track, &EmptyAnimation(), false);
  if (e) {
    e->mix_duration = mix_duration;
    e->track_end = mix_duration;
  }
  return e;
}

TrackEntry* AnimationState::AddEmptyAnimation(int track, float mix_duration, float delay) {
  TrackEntry* e = AddAnimation(track, &EmptyAnimation(), false, delay);
  if (!e) return nullptr;
  if (delay <= 0) e->delay = std::max(e->delay + e->mix_duration - mix_duration, 0.f);
  e->mix_duration = mix_duration;
  e->track_end = mix_duration;
  return e;
}

void AnimationState::SetEmptyAnimations(float mix_duration) {
  for (size_t i = 0; i < tracks_.size(); ++i)
    if (tracks_[i]) SetEmptyAnimation(static_cast<int>(i), mix_duration);
}

void AnimationState::ClearTrack(int track) {
  TrackEntry* current = GetCurrent(track);
  if (!current) return;
  Queue(EventType::End, current);
  DisposeNext(current);
  for (TrackEntry* e = current; e->mixing_from;) {
    TrackEntry* from = e->mixing_from;
    Queue(EventType::End, from);
    e->mixing_from = nullptr;
    e->mixing_to = nullptr;
    e = from;
  }
  tracks_[static_cast<size_t>(track)] = nullptr;
  Drain();
}

void AnimationState::ClearTracks() {
  for (size_t i = 0; i < tracks_.size(); ++i) ClearTrack(static_cast<int>(i));
  tracks_.clear();
}

// ---------------------------------------------------------------- update

void AnimationState::Update(float delta) {
  delta *= time_scale;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    TrackEntry* current = tracks_[i];
    if (!current) continue;
    current->animation_last = current->next_animation_last;
    current->track_last = current->next_track_last;
    float current_delta = delta * current->time_scale;
    if (current->delay > 0) {
      current->delay -= current_delta;
      if (current->delay > 0) continue;
      current_delta = -current->delay;
      current->delay = 0;
    }
    if (TrackEntry* next = current->next) {
      // The queued entry takes over once this one was shown past its delay; the time beyond that
      // carries over to it.
      const float over = current->track_last - next->delay;
      if (current->track_last >= 0 && over >= 0) {
        next->delay = 0;
        next->track_time += current->time_scale == 0 ? 0 : (over / current->time_scale + delta) * next->time_scale;
        current->track_time += current_delta;
        current->next = nullptr;
        SetCurrent(static_cast<int>(i), next, true);
        for (TrackEntry* e = next; e->mixing_from; e = e->mixing_from) e->mix_time += delta;
        continue;
      }
    } else if (current->track_last >= current->track_end && !current->mixing_from) {
      tracks_[i] = nullptr;
      Queue(EventType::End, current);
      DisposeNext(current);
      continue;
    }
    if (current->mixing_from) UpdateMixingFrom(current, delta);
    current->track_time += current_delta;
  }
  Drain();
}

// Advances the entries `to` mixes from; once its mix has been shown at full weight, they end.
bool AnimationState::UpdateMixingFrom(TrackEntry* to, float delta) {
  TrackEntry* from = to->mixing_from;
  if (!from) return true;
  UpdateMixingFrom(from, delta);
  from->animation_last = from->next_animation_last;
  from->track_last = from->next_track_last;
  if (to->mix_time > 0 && to->mix_time >= to->mix_duration) {
    to->mixing_from = nullptr;
    from->mixing_to = nullptr;
    for (TrackEntry* e = from; e; e = e->mixing_from) Queue(EventType::End, e);
    return true;
  }
  from->track_time += delta * from->time_scale;
  to->mix_time += delta;
  return false;
}

// ---------------------------------------------------------------- apply

bool AnimationState::Apply(Skeleton& skeleton) {
  // Modes are kept per timeline; an entry whose animation was swapped by hand needs them anew.
  for (TrackEntry* e : tracks_)
    for (; e && !animations_changed_; e = e->mixing_from)
      if (e->modes.size() != e->animation->timelines().size()) animations_changed_ = true;
  if (animations_changed_) ComputeModes();
  bool applied = false;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    TrackEntry* current = tracks_[i];
    if (!current || current->delay > 0) continue;
    applied = true;
    const MixBlend blend = i == 0 ? MixBlend::First : current->mix_blend;
    float mix = current->alpha;
    if (current->mixing_from) mix *= ApplyMixingFrom(current, skeleton, blend);
    else if (current->track_time >= current->track_end && !current->next) mix = 0;

    const float last = current->animation_last, time = current->AnimationTime();
    events_.clear();
    const auto& timelines = current->animation->timelines();
    if ((i == 0 && mix == 1) || blend == MixBlend::Add) {
      for (const auto& t : timelines) t->Apply(skeleton, last, time, &events_, mix, blend, MixDirection::In);
    } else {
      for (size_t k = 0; k < timelines.size(); ++k) {
        const MixBlend b = current->modes[k] == TrackEntry::kSubsequent ? blend : MixBlend::Setup;
        timelines[k]->Apply(skeleton, last, time, &events_, mix, b, MixDirection::In);
      }
    }
    QueueEvents(current, time);
    current->next_animation_last = time;
    current->next_track_last = current->track_time;
  }
  Drain();
  return applied;
}

float AnimationState::ApplyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend blend) {
  TrackEntry* from = to->mixing_from;
  if (from->mixing_from) ApplyMixingFrom(from, skeleton, blend);
  float mix;
  if (to->mix_duration == 0) {
    mix = 1;
    if (blend == MixBlend::First) blend = MixBlend::Setup;
  } else {
    mix = std::min(1.f, to->mix_time / to->mix_duration);
    if (blend != MixBlend::First) blend = from->mix_blend;
  }
  const bool fire = mix < from->event_threshold;
  const bool attachments = mix < from->attachment_threshold, draw_order = mix < from->draw_order_threshold;
  const float alpha_hold = from->alpha * to->interrupt_alpha, alpha_mix = alpha_hold * (1 - mix);
  const float last = from->animation_last, time = from->AnimationTime();
  events_.clear();
  std::vector<const Event*>* events = fire ? &events_ : nullptr;
  const auto& timelines = from->animation->timelines();
  if (blend == MixBlend::Add) {
    for (const auto& t : timelines) t->Apply(skeleton, last, time, events, alpha_mix, blend, MixDirection::Out);
  } else {
    for (size_t k = 0; k < timelines.size(); ++k) {
      const Timeline& t = *timelines[k];
      MixBlend b = blend;
      float alpha = alpha_mix;
      switch (from->modes[k]) {
        case TrackEntry::kSubsequent: break;
        case TrackEntry::kFirst: b = MixBlend::Setup; break;
        case TrackEntry::kHoldSubsequent: alpha = alpha_hold; break;
        case TrackEntry::kHoldFirst: b = MixBlend::Setup; alpha = alpha_hold; break;
        case TrackEntry::kHoldMix: {
          b = MixBlend::Setup;
          const TrackEntry* hold = from->hold_mix[k];
          alpha = alpha_hold * std::max(0.f, 1 - hold->mix_time / hold->mix_duration);
          break;
        }
      }
      const TimelineKind kind = t.kind();
      if (kind == TimelineKind::Attachment || kind == TimelineKind::DrawOrder) {
        // Switching keys of an entry mixing out stop at the start of the mix (or at its
        // threshold); those no later entry keys go back to the setup pose.
        const bool keep = kind == TimelineKind::Attachment ? attachments : draw_order;
        if (keep) t.Apply(skeleton, last, time, nullptr, alpha, b, MixDirection::In);
        else if (b == MixBlend::Setup) t.Apply(skeleton, last, time, nullptr, alpha, b, MixDirection::Out);
        continue;
      }
      t.Apply(skeleton, last, time, events, alpha, b, MixDirection::Out);
    }
  }
  QueueEvents(from, time);
  from->next_animation_last = time;
  from->next_track_last = from->track_time;
  return mix;
}

void AnimationState::QueueEvents(TrackEntry* entry, float animation_time) {
  const float duration = entry->animation_end - entry->animation_start;
  bool complete;
  if (entry->loop) {
    if (duration == 0) {
      complete = true;
    } else {
      const float before = entry->track_last < 0 ? 0 : std::floor(entry->track_last / duration);
      complete = std::floor(entry->track_time / duration) > before;
    }
  } else {
    complete = animation_time >= entry->animation_end && entry->animation_last < entry->animation_end;
  }
  // When the animation looped, the events of the pass that ended come before its completion.
  const bool wrapped = entry->loop && entry->animation_last > animation_time;
  size_t i = 0;
  for (; i < events_.size(); ++i) {
    if (wrapped && events_[i]->time <= animation_time) break;
    Queue(EventType::Event, entry, events_[i]);
  }
  if (complete) Queue(EventType::Complete, entry);
  for (; i < events_.size(); ++i) Queue(EventType::Event, entry, events_[i]);
  events_.clear();
}

// ---------------------------------------------------------------- mixing bookkeeping

void AnimationState::ComputeModes() {
  animations_changed_ = false;
  seen_.clear();
  for (TrackEntry* entry : tracks_) {
    if (!entry) continue;
    while (entry->mixing_from) entry = entry->mixing_from;
    for (; entry; entry = entry->mixing_to) ComputeHold(entry);
  }
}

// Decides for each timeline of `entry` how it mixes: keyed first here (First) or already keyed
// by a lower track or an older entry (Subsequent); and, for an entry mixing out, whether a later
// entry keys the same property, in which case it holds its value at full weight (Hold) so the
// later entry mixes from it rather than from the setup pose.
void AnimationState::ComputeHold(TrackEntry* entry) {
  const TrackEntry* to = entry->mixing_to;
  const auto& timelines = entry->animation->timelines();
  entry->modes.assign(timelines.size(), TrackEntry::kFirst);
  entry->hold_mix.assign(timelines.size(), nullptr);
  auto insert_all = [this](const std::vector<uint64_t>& ids) {
    bool added = false;
    for (uint64_t id : ids) added |= seen_.insert(id).second;
    return added;
  };
  if (to && to->hold_previous) {
    for (size_t i = 0; i < timelines.size(); ++i)
      entry->modes[i] = insert_all(timelines[i]->property_ids()) ? TrackEntry::kHoldFirst : TrackEntry::kHoldSubsequent;
    return;
  }
  for (size_t i = 0; i < timelines.size(); ++i) {
    const Timeline& t = *timelines[i];
    const auto& ids = t.property_ids();
    const TimelineKind kind = t.kind();
    if (!insert_all(ids)) {
      entry->modes[i] = TrackEntry::kSubsequent;
    } else if (!to || kind == TimelineKind::Attachment || kind == TimelineKind::DrawOrder ||
               kind == TimelineKind::Event || !to->animation->HasAnyProperty(ids)) {
      entry->modes[i] = TrackEntry::kFirst;
    } else {
      entry->modes[i] = TrackEntry::kHoldFirst;
      for (TrackEntry* next = to->mixing_to; next; next = next->mixing_to) {
        if (next->animation->HasAnyProperty(ids)) continue;
        if (next->mix_duration > 0) {
          entry->modes[i] = TrackEntry::kHoldMix;
          entry->hold_mix[i] = next;
        }
        break;
      }
    }
  }
}

// ---------------------------------------------------------------- listeners

void AnimationState::Queue(EventType type, TrackEntry* entry, const Event* event) {
  queue_.push_back({type, entry, event});
  if (type == EventType::End) animations_changed_ = true;
}

void AnimationState::Drain() {
  if (draining_) return;
  draining_ = true;
  std::vector<TrackEntry*> released;
  for (size_t i = 0; i < queue_.size(); ++i) {
    const Queued q = queue_[i];
    TrackEntry& e = *q.entry;
    auto notify = [&](EventType type) {
      if (e.listener) e.listener(*this, e, type, q.event);
      if (listener) listener(*this, e, type, q.event);
    };
    notify(q.type);
    // An entry that ended is released at once.
    if (q.type == EventType::End) notify(EventType::Dispose);
    if (q.type == EventType::End || q.type == EventType::Dispose) released.push_back(&e);
  }
  queue_.clear();
  std::sort(released.begin(), released.end());
  released.erase(std::unique(released.begin(), released.end()), released.end());
  // Released entries are reused only once nothing queued can refer to them.
  for (TrackEntry* e : released) {
    e->listener = nullptr;
    free_.push_back(e);
  }
  draining_ = false;
}

}  // namespace quen::spine
