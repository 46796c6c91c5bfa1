#include "platform/core/task.h"

#include "platform/core/failures.h"
#include "platform/core/world.h"
#include "platform/base/log.h"

namespace quen::engine {

TaskScheduler* TaskScheduler::current = nullptr;

namespace {
Task CallAfterAFrame(std::function<void()> fn) {
  co_await NextFrame{};
  fn();
}
}  // namespace

TaskRef CallNextFrame(std::function<void()> fn) { return World::Get().tasks().Start(CallAfterAFrame(std::move(fn))); }

void NextFrame::await_suspend(Task::Handle h) const noexcept {
  h.promise().wait = TaskWait{TaskWait::Kind::Frame, Time::frameCount() + 1, 0, {}, {}};
}

void WaitForSeconds::await_suspend(Task::Handle h) const noexcept {
  h.promise().wait = TaskWait{TaskWait::Kind::ScaledSeconds, 0, Time::time() + seconds, {}, {}};
}

void WaitForSecondsRealtime::await_suspend(Task::Handle h) const noexcept {
  h.promise().wait = TaskWait{TaskWait::Kind::UnscaledSeconds, 0, Time::unscaledTime() + seconds, {}, {}};
}

void WaitForEndOfFrame::await_suspend(Task::Handle h) const noexcept {
  int64_t frame = Time::frameCount() + (TaskScheduler::in_end_of_frame ? 1 : 0);
  h.promise().wait = TaskWait{TaskWait::Kind::EndOfFrame, frame, 0, {}, {}};
}

void WaitUntil::await_suspend(Task::Handle h) const {
  h.promise().wait = TaskWait{TaskWait::Kind::Condition, 0, 0, condition, {}};
}

void WaitWhile::await_suspend(Task::Handle h) const {
  auto c = condition;
  h.promise().wait = TaskWait{TaskWait::Kind::Condition, 0, 0, [c] { return !c(); }, {}};
}

void WaitForCompletion::await_suspend(Task::Handle h) const {
  h.promise().wait = TaskWait{TaskWait::Kind::Completion, 0, 0, condition, {}};
}

bool TaskHandle::running() const {
  return TaskScheduler::current && TaskScheduler::current->IsRunning(id_);
}

void TaskHandle::Stop() {
  if (TaskScheduler::current) TaskScheduler::current->Stop(id_);
}

namespace {

bool Ready(const TaskWait& w, bool end_of_frame) {
  using K = TaskWait::Kind;
  switch (w.kind) {
    case K::None: return true;
    case K::Frame: return !end_of_frame && Time::frameCount() >= w.frame;
    case K::ScaledSeconds: return !end_of_frame && Time::time() >= w.until;
    case K::UnscaledSeconds: return !end_of_frame && Time::unscaledTime() >= w.until;
    case K::EndOfFrame: return end_of_frame && Time::frameCount() >= w.frame;
    case K::Condition:
    case K::Completion: return !end_of_frame && w.condition && w.condition();
    case K::Child: return false;
  }
  return false;
}

Task::Handle Innermost(Task::Handle h) {
  while (h.promise().wait.kind == TaskWait::Kind::Child && h.promise().wait.child)
    h = Task::Handle::from_address(h.promise().wait.child.address());
  return h;
}

}  // namespace

TaskRef TaskScheduler::Start(Task task, Behaviour* owner) {
  if (!task.valid()) return nullptr;
  if (!current) current = this;
  auto entry = std::make_unique<Entry>(Entry{next_id_++, task.release(), owner});
  Entry& e = *entry;
  entries_.push_back(std::move(entry));
  bool alive = Advance(e, false);
  int64_t id = e.id;
  if (!alive) e.stopped = true;
  Compact();
  if (!alive) return nullptr;
  return std::shared_ptr<TaskHandle>(new TaskHandle(id));
}

bool TaskScheduler::Advance(Entry& e, bool end_of_frame) {
  ++depth_;
  struct Leave {
    int& d;
    ~Leave() { --d; }
  } leave{depth_};
  for (;;) {
    if (e.stopped) return false;
    Task::Handle h = Innermost(e.root);
    if (h.done()) {
      if (h == e.root) {
        if (h.promise().error) {
          // A script error carries its own traceback; the scheduler's native frames would only
          // say where the task was stepped from.
          const std::string& name = h.promise().name;
          UncaughtErrors::Guard([&] { return name.empty() ? std::string("Task") : "Task " + name; },
                                [&] { std::rethrow_exception(h.promise().error); });
        }
        return false;
      }
      // A nested task ended: its parent goes on at once, in the same step.
      Task::Handle parent = h.promise().parent;
      parent.promise().wait = {};
      parent.resume();
      continue;
    }
    if (!Ready(h.promise().wait, end_of_frame)) return true;
    h.promise().wait = {};
    h.resume();
  }
}

void TaskScheduler::Step(bool end_of_frame) {
  current = this;
  in_end_of_frame = end_of_frame;
  // Tasks started during this step already ran their first part; they wait for the next step.
  size_t n = entries_.size();
  completed_ = false;
  for (size_t i = 0; i < n && i < entries_.size(); ++i) {
    Entry& e = *entries_[i];
    if (e.stopped) continue;
    if (!Advance(e, end_of_frame)) e.stopped = true;
  }
  // Work that finished in this step wakes the tasks waiting for it that were stepped before it.
  while (!end_of_frame && std::exchange(completed_, false)) {
    for (size_t i = 0; i < n && i < entries_.size(); ++i) {
      Entry& e = *entries_[i];
      if (e.stopped || Innermost(e.root).promise().wait.kind != TaskWait::Kind::Completion) continue;
      if (!Advance(e, false)) e.stopped = true;
    }
  }
  in_end_of_frame = false;
  Compact();
}

void TaskScheduler::Compact() {
  if (depth_ > 0) return;
  // Destroying a coroutine frame may run destructors that stop other tasks; collect first.
  std::vector<Task::Handle> dead;
  std::erase_if(entries_, [&](const std::unique_ptr<Entry>& e) {
    if (!e->stopped) return false;
    dead.push_back(e->root);
    return true;
  });
  for (auto h : dead) h.destroy();
}

TaskScheduler::~TaskScheduler() {
  depth_ = 0;
  StopAll();
  if (current == this) current = nullptr;
}

void TaskScheduler::StopAll(const Behaviour* owner) {
  for (auto& e : entries_)
    if (e->owner == owner) e->stopped = true;
  Compact();
}

void TaskScheduler::StopAll() {
  for (auto& e : entries_) e->stopped = true;
  Compact();
}

bool TaskScheduler::IsRunning(int64_t id) const {
  for (const auto& e : entries_)
    if (e->id == id) return !e->stopped;
  return false;
}

void TaskScheduler::Stop(int64_t id) {
  for (auto& e : entries_)
    if (e->id == id) e->stopped = true;
  Compact();
}

}  // namespace quen::engine
