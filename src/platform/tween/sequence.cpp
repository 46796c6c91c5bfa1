#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/tween/tween.h"

namespace quen::engine::tween {
namespace {

// Loops a single step may pass wholly with their callbacks raised; past that (a sequence of a
// millisecond stepped by a frozen second) the rest are skipped, not replayed one by one.
constexpr int64_t kMaxLoopsPerStep = 1000;

}  // namespace

Sequence::Sequence() : Tween(Property::Sequence, 0) { h_.ease = Ease::Linear; }

void Sequence::CheckOpen(const char* how) const {
  if (started_ || !IsActive())
    throw std::logic_error(fmt::format("{}: the sequence has played already; place its items before its first step", how));
}

void Sequence::Place(double at, const TweenPtr& tween, const char* how) {
  CheckOpen(how);
  if (!tween) throw std::invalid_argument(fmt::format("{}: no tween (nil)", how));
  if (tween.get() == this || (tween->property() == Property::Sequence && static_cast<const Sequence&>(*tween).Contains(this)))
    throw std::invalid_argument(fmt::format("{}: a sequence cannot hold itself", how));
  if (tween->inSequence()) throw std::invalid_argument(fmt::format("{}: the {} is in a sequence already", how, tween->Describe()));
  if (tween->started() || !tween->IsActive())
    throw std::invalid_argument(fmt::format("{}: the {} has played already; a sequence takes tweens before their first step",
                                            how, tween->Describe()));
  if (tween->loops_ < 0) {
    log::Warningf("{}: the endless {} plays one loop inside a sequence", how, tween->Describe());
    tween->loops_ = 1;
  }
  tween->h_.in_sequence = true;
  items_.push_back({at, tween, {}});
  last_at_ = at;
  duration_ = std::max(duration_, at + tween->delay_ + tween->PlayLength());
}

Sequence& Sequence::Append(const TweenPtr& tween) {
  Place(duration_, tween, "Append");
  return *this;
}

Sequence& Sequence::Join(const TweenPtr& tween) {
  Place(last_at_, tween, "Join");
  return *this;
}

Sequence& Sequence::Insert(float at, const TweenPtr& tween) {
  CheckSeconds("Insert", "time", at);
  Place(at, tween, "Insert");
  return *this;
}

Sequence& Sequence::AppendInterval(float seconds) {
  CheckOpen("AppendInterval");
  CheckSeconds("AppendInterval", "interval", seconds);
  duration_ += seconds;
  return *this;
}

Sequence& Sequence::AppendCallback(std::function<void()> callback) {
  CheckOpen("AppendCallback");
  if (callback) items_.push_back({duration_, nullptr, std::move(callback)});
  return *this;
}

Sequence& Sequence::InsertCallback(float at, std::function<void()> callback) {
  CheckOpen("InsertCallback");
  CheckSeconds("InsertCallback", "time", at);
  if (callback) items_.push_back({at, nullptr, std::move(callback)});
  duration_ = std::max(duration_, static_cast<double>(at));
  return *this;
}

bool Sequence::CrossCallbacks(double from, double to, bool include_from) {
  // Items are few; each pass looks at all of them, in the order the play meets their times.
  std::vector<size_t> order;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].callback) continue;
    double at = items_[i].at;
    bool crossed = from <= to ? (include_from ? at >= from : at > from) && at <= to
                              : (include_from ? at <= from : at < from) && at >= to;
    if (crossed) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return from <= to ? items_[a].at < items_[b].at : items_[a].at > items_[b].at;
  });
  for (size_t i : order) {
    auto keep = std::make_shared<const std::function<void()>>(items_[i].callback);
    if (!Call(keep, "a callback") || !IsActive()) return false;
  }
  return true;
}

void Sequence::RenderItems(double local, int64_t loop, bool forward) {
  const double d = duration_;
  double time = forward ? local : d - local;
  if (h_.ease != Ease::Linear && d > 0) time = d * Evaluate(h_.ease, static_cast<float>(time / d));

  // Callbacks passed since the last render: the rest of the leg it was in, the legs between, and
  // this leg up to now (a yoyo's backward legs meet them the other way).
  auto leg_forward = [&](int64_t k) { return loop_type_ != LoopType::Yoyo || (k & 1) == 0; };
  auto leg_start = [&](int64_t k) { return leg_forward(k) ? 0.0 : d; };
  auto leg_end = [&](int64_t k) { return leg_forward(k) ? d : 0.0; };
  bool alive = true;
  if (!rendered_) {
    alive = CrossCallbacks(leg_start(loop), time, true);
  } else if (loop == last_loop_) {
    alive = CrossCallbacks(last_time_, time, false);
  } else {
    alive = CrossCallbacks(last_time_, leg_end(last_loop_), false);
    for (int64_t k = last_loop_ + 1; alive && k < loop && k <= last_loop_ + kMaxLoopsPerStep; ++k)
      alive = CrossCallbacks(leg_start(k), leg_end(k), true);
    if (alive) alive = CrossCallbacks(leg_start(loop), time, true);
  }
  if (!alive) return;
  rendered_ = true;
  last_time_ = time;
  last_loop_ = loop;

  // The items' values at `time`. Several may move one value: the ones already over are set
  // first (the latest wins), then the ones not reached yet, back to their starts (the earliest
  // wins), then the ones under way, which win over both.
  auto position_of = [&](const Item& item) { return time - item.at - item.tween->delay_; };
  for (Item& item : items_)
    if (item.tween && position_of(item) >= item.tween->PlayLength()) RenderChild(*item.tween, item.tween->PlayLength());
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->tween && it->tween->started() && position_of(*it) < 0) RenderChild(*it->tween, 0);
  for (Item& item : items_) {
    if (!item.tween) continue;
    double p = position_of(item);
    if (p >= 0 && p < item.tween->PlayLength()) RenderChild(*item.tween, p);
  }
}

void Sequence::RenderChild(Tween& child, double position) {
  if (child.h_.state == State::Killed || !IsActive()) return;
  if (!child.started_ && !child.Begin()) return;
  child.Render(position);
}

bool Sequence::KillTargeting(const Object* target, bool complete, int& killed) {
  for (Item& item : items_) {
    if (!item.tween || !item.tween->IsActive()) continue;
    if (item.tween->Targets(target)) {
      item.tween->Kill(complete);
      ++killed;
    } else if (item.tween->property() == Property::Sequence) {
      static_cast<Sequence*>(item.tween.get())->KillTargeting(target, complete, killed);
    }
  }
  return killed > 0;
}

void Sequence::ReleaseItems() {
  for (Item& item : items_)
    if (item.tween) item.tween->Release();
  items_.clear();
}

bool Sequence::Contains(const Tween* tween) const {
  for (const Item& item : items_)
    if (item.tween && (item.tween.get() == tween ||
                       (item.tween->property() == Property::Sequence &&
                        static_cast<const Sequence&>(*item.tween).Contains(tween))))
      return true;
  return false;
}

}  // namespace quen::engine::tween
