// Animation state: tracks of queued animations, played over time, mixed (cross-faded) into each
// other and layered track over track, with listeners for their life events.
//
// Track 0 is the base; higher tracks are applied over it in order. Setting an animation on a
// track interrupts what plays there and mixes from it over the mix duration (from
// AnimationStateData: per pair, else the default). Adding one queues it after the last entry,
// to start after its delay. While entry B mixes from A, properties both key fade from A's value
// to B's; properties only A keys fade back to the setup pose; properties only B keys fade in from
// the setup pose. Empty animations mix a track out to the setup pose.
//
// Listener order is the order things happen in: interrupt of the old entry and start of the new
// when an entry becomes current; events keyed in the passed time, then complete when an
// animation reaches its end (each loop for a looping one); end when an entry leaves its track
// (after its mix out); dispose when it is released. A TrackEntry pointer is valid until its
// dispose event. Listeners may set and add animations.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/spine/skeleton_data.h"

namespace quen::spine {

class Skeleton;
class AnimationState;

class AnimationStateData {
 public:
  explicit AnimationStateData(std::shared_ptr<const SkeletonData> data) : data_(std::move(data)) {}
  const SkeletonData& skeleton_data() const { return *data_; }

  float default_mix = 0;
  void SetMix(const Animation* from, const Animation* to, float duration) { mixes_[{from, to}] = duration; }
  // False when either name is unknown.
  bool SetMix(std::string_view from, std::string_view to, float duration);
  float GetMix(const Animation* from, const Animation* to) const;

 private:
  std::shared_ptr<const SkeletonData> data_;
  std::map<std::pair<const Animation*, const Animation*>, float> mixes_;
};

enum class EventType { Start, Interrupt, End, Dispose, Complete, Event };

struct TrackEntry;
// `event` is set for EventType::Event only.
using AnimationListener = std::function<void(AnimationState&, TrackEntry&, EventType, const Event* event)>;

struct TrackEntry {
  const Animation* animation = nullptr;
  int track = 0;
  bool loop = false;
  bool hold_previous = false;
  // Seconds before this entry starts: while current, time does not pass for it; while queued, the
  // previous entry's track time at which this one becomes current.
  float delay = 0;
  float track_time = 0;
  float track_end = 0;  // track time at which it leaves the track (no end for a set animation)
  float animation_start = 0, animation_end = 0;
  float time_scale = 1;
  float alpha = 1;
  float mix_time = 0, mix_duration = 0;
  MixBlend mix_blend = MixBlend::Replace;
  // While mixing out, this entry's events, attachment and draw-order keys still apply while the
  // mix is below these fractions.
  float event_threshold = 0, attachment_threshold = 0, draw_order_threshold = 0;
  AnimationListener listener;

  TrackEntry* next = nullptr;         // queued after this one
  TrackEntry* previous = nullptr;
  TrackEntry* mixing_from = nullptr;  // the entry this one mixes from
  TrackEntry* mixing_to = nullptr;

  // The animation time: track time wrapped for a looping entry, held at the end otherwise.
  float AnimationTime() const;
  // Track time at which the animation next completes (see AddAnimation's delay).
  float TrackComplete() const;
  bool IsComplete() const { return track_time >= animation_end - animation_start; }

 private:
  friend class AnimationState;
  float track_last = -1, next_track_last = -1;
  float animation_last = -1, next_animation_last = -1;
  float interrupt_alpha = 1;
  enum Mode : uint8_t { kSubsequent, kFirst, kHoldSubsequent, kHoldFirst, kHoldMix };
  std::vector<uint8_t> modes;
  std::vector<TrackEntry*> hold_mix;
};

class AnimationState {
 public:
  explicit AnimationState(std::shared_ptr<const AnimationStateData> data);
  ~AnimationState();
  AnimationState(const AnimationState&) = delete;
  AnimationState& operator=(const AnimationState&) = delete;

  const AnimationStateData& data() const { return *data_; }
  float time_scale = 1;
  // Called for every entry's events, after the entry's own listener.
  AnimationListener listener;

  // Advances every track by `delta` seconds (scaled by time_scale and each entry's).
  void Update(float delta);
  // Poses the skeleton from every track. Returns false when no track applied anything.
  bool Apply(Skeleton& skeleton);

  // Null with an unknown animation name.
  TrackEntry* SetAnimation(int track, std::string_view animation, bool loop);
  TrackEntry* SetAnimation(int track, const Animation* animation, bool loop);
  // delay <= 0: start when the last queued entry completes, less this entry's mix duration, plus
  // `delay`.
  TrackEntry* AddAnimation(int track, std::string_view animation, bool loop, float delay);
  TrackEntry* AddAnimation(int track, const Animation* animation, bool loop, float delay);
  TrackEntry* SetEmptyAnimation(int track, float mix_duration);
  TrackEntry* AddEmptyAnimation(int track, float mix_duration, float delay);
  void SetEmptyAnimations(float mix_duration);
  void ClearTrack(int track);
  void ClearTracks();

  TrackEntry* GetCurrent(int track) const;
  size_t track_count() const { return tracks_.size(); }
  static const Animation& EmptyAnimation();

 private:
  TrackEntry* NewEntry(int track, const Animation* animation, bool loop, TrackEntry* last);
  void SetCurrent(int track, TrackEntry* entry, bool interrupt);
  TrackEntry* Expand(int track);
  bool UpdateMixingFrom(TrackEntry* to, float delta);
  float ApplyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend blend);
  void ApplyTimeline(const TrackEntry& entry, const Timeline& timeline, Skeleton& skeleton, float last, float time,
                     std::vector<const Event*>* events, float alpha, MixBlend blend, MixDirection direction,
                     bool switches);
  void QueueEvents(TrackEntry* entry, float animation_time);
  void DisposeNext(TrackEntry* entry);
  void ComputeModes();
  void ComputeHold(TrackEntry* entry);

  void Queue(EventType type, TrackEntry* entry, const Event* event = nullptr);
  void Drain();

  std::shared_ptr<const AnimationStateData> data_;
  std::vector<TrackEntry*> tracks_;
  std::vector<std::unique_ptr<TrackEntry>> pool_;  // every entry ever made, reused after dispose
  std::vector<TrackEntry*> free_;
  struct Queued {
    EventType type;
    TrackEntry* entry;
    const Event* event;
  };
  std::vector<Queued> queue_;
  bool draining_ = false;
  bool animations_changed_ = false;
  std::vector<const Event*> events_;
  std::unordered_set<uint64_t> seen_;
};

}  // namespace quen::spine
