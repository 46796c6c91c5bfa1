// PageView_quen: a horizontal scroll view that turns pages. Each page has a scroll position (0 at
// the left end, 1 at the right); a drag that ends snaps to the page nearest where it was going,
// easing in over at most 1 / smooting seconds, and the view can turn its pages on its own.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/core/object.h"
#include "platform/ui/event_system.h"
#include "platform/ui/ui_components.h"

class PageView_quen : public quen::engine::Behaviour,
                      public quen::engine::UI::IBeginDragHandler,
                      public quen::engine::UI::IEndDragHandler {
  QUEN_REFLECT(PageView_quen)
 public:
  using PointerEventData = quen::engine::UI::PointerEventData;

  // Called with the new page's index when the page changes.
  std::function<void(int)> OnPageChanged;
  // Snapping speed: a snap ends at the latest 1 / smooting seconds after it began.
  float smooting = 4;
  // How far a swipe is projected forward when the finger lifts (1: the distance counts twice).
  float sensitivity = 0;
  // Seconds between automatic page turns.
  float AutoRollingDelay = 6;
  bool isAutoRolling = false;

  // The scroll view of the same object, and the page positions from its content.
  void Awake() override;
  void Update() override;

  // Rebuilds the page positions from the content's width and children.
  void initItemsPosList();
  // Makes `item` a child of the content (the positions are not rebuilt).
  void addItem(quen::engine::GameObject* item);
  // The content 720 wide per child, then the positions rebuilt.
  void refreshLayout();
  // Jumps to a page at once (a snap under way goes on to its own target).
  void pageTo(int index);

  void OnBeginDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData& e) override;

  // State, for code and tests.
  const std::vector<float>& pagePositions() const { return posList_; }
  int currentPageIndex() const { return currentPageIndex_; }
  bool settled() const { return stopMove_; }
  bool dragging() const { return isDrag_; }
  float autoTurnCountdown() const { return autoTurnCountdown_; }
  float targetPosition() const { return targetPos_; }
  quen::engine::UI::ScrollRect* scrollView() const;

 private:
  void SnapTo(float position);
  void SetPageIndex(int index);
  std::weak_ptr<quen::engine::Reflected> scroll_;
  std::vector<float> posList_;
  int currentPageIndex_ = -1;
  float targetPos_ = 0;
  bool isDrag_ = false;
  bool stopMove_ = true;
  float startTime_ = 0;
  float startDragPos_ = 0;
  float autoTurnCountdown_ = 5;
};
