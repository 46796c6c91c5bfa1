#include "ui/widgets/page_view.h"

#include <algorithm>
#include <cmath>

#include "platform/base/log.h"
#include "platform/core/world.h"

using quen::engine::GameObject;
using quen::engine::RectTransform;
using quen::engine::UI::ScrollRect;

namespace {
// The content's width per page, as the game's pages are made.
constexpr float kPageWidth = 720;
}  // namespace

ScrollRect* PageView_quen::scrollView() const {
  auto s = scroll_.lock();
  return s && !s->IsDestroyed() ? static_cast<ScrollRect*>(s.get()) : nullptr;
}

void PageView_quen::Awake() {
  ScrollRect* scroll = GetComponent<ScrollRect>();
  if (!scroll) {
    quen::log::Errorf("PageView_quen on '{}': the object has no scroll view; the page view does nothing",
                      gameObject()->name());
    return;
  }
  scroll_ = scroll->weak_from_this();
  initItemsPosList();
}

void PageView_quen::initItemsPosList() {
  posList_.clear();
  ScrollRect* scroll = scrollView();
  RectTransform* content = scroll ? scroll->content : nullptr;
  auto* own = dynamic_cast<RectTransform*>(transform());
  int n = content ? content->childCount() : 0;
  posList_.push_back(0);
  if (n >= 2 && own) {
    float c = content->rect().width, v = own->rect().width;
    // Without a scroll range every page stands at the left end.
    for (int i = 1; i <= n - 2; ++i) posList_.push_back(c > v ? std::clamp(v * i / (c - v), 0.f, 1.f) : 0.f);
  }
  posList_.push_back(1);
}

void PageView_quen::addItem(GameObject* item) {
  ScrollRect* scroll = scrollView();
  if (!item || !scroll || !scroll->content) return;
  item->transform()->SetParent(scroll->content, false);
}

void PageView_quen::refreshLayout() {
  ScrollRect* scroll = scrollView();
  if (!scroll || !scroll->content) return;
  scroll->content->sizeDelta = {kPageWidth * scroll->content->childCount(), 0};
  initItemsPosList();
}

void PageView_quen::pageTo(int index) {
  if (index < 0 || index >= static_cast<int>(posList_.size())) {
    quen::log::Warning("页码不存在");
    return;
  }
  if (ScrollRect* scroll = scrollView()) scroll->set_horizontalNormalizedPosition(posList_[static_cast<size_t>(index)]);
  SetPageIndex(index);
}

void PageView_quen::SnapTo(float position) {
  isDrag_ = false;
  startTime_ = 0;
  stopMove_ = false;
  targetPos_ = position;
}

void PageView_quen::SetPageIndex(int index) {
  if (index == currentPageIndex_) return;
  currentPageIndex_ = index;
  if (OnPageChanged) OnPageChanged(index);
}

void PageView_quen::Update() {
  ScrollRect* scroll = scrollView();
  if (!scroll) return;
  float dt = static_cast<float>(quen::engine::Time::deltaTime());
  if (!isDrag_ && !stopMove_) {
    // Each frame moves from where the view already is with a growing share: it speeds up, then
    // slows into the target.
    startTime_ += dt;
    float t = startTime_ * smooting;
    float at = scroll->horizontalNormalizedPosition();
    scroll->set_horizontalNormalizedPosition(at + (targetPos_ - at) * std::clamp(t, 0.f, 1.f));
    if (t >= 1) stopMove_ = true;
  }
  if (isAutoRolling && !isDrag_ && stopMove_ && !posList_.empty()) {
    autoTurnCountdown_ -= dt;
    if (autoTurnCountdown_ < 0) {
      autoTurnCountdown_ = AutoRollingDelay;
      int next = (currentPageIndex_ + 1) % static_cast<int>(posList_.size());
      SetPageIndex(next);
      SnapTo(posList_[static_cast<size_t>(next)]);
    }
  }
}

void PageView_quen::OnBeginDrag(PointerEventData&) {
  ScrollRect* scroll = scrollView();
  isDrag_ = true;
  startDragPos_ = scroll ? scroll->horizontalNormalizedPosition() : 0;
  autoTurnCountdown_ = 999;  // no automatic turn during a drag
}

void PageView_quen::OnEndDrag(PointerEventData&) {
  ScrollRect* scroll = scrollView();
  if (!scroll || posList_.empty()) {
    isDrag_ = false;
    return;
  }
  float p = scroll->horizontalNormalizedPosition();
  float q = std::clamp(p + (p - startDragPos_) * sensitivity, 0.f, 1.f);
  // The nearest page; on equal distance the lower index.
  size_t best = 0;
  for (size_t i = 1; i < posList_.size(); ++i)
    if (std::fabs(posList_[i] - q) < std::fabs(posList_[best] - q)) best = i;
  SetPageIndex(static_cast<int>(best));
  SnapTo(posList_[best]);
  autoTurnCountdown_ = AutoRollingDelay;
}
