// Resumable tasks: work that runs across frames on the main thread, written as C++20 coroutines.
//
//   Task Fade(Image* image) {
//     for (int i = 0; i < 10; ++i) { image->color.a -= 0.1f; co_await NextFrame{}; }
//     co_await WaitForSeconds{0.5};
//     co_await OtherTask();          // a nested task, run to completion
//   }
//   behaviour->StartTask(Fade(image));
//
// A Task is made without starting (its body runs on the first Start or co_await). Started on a
// component, it stops when that component is destroyed or its object deactivated. An exception
// escaping a task is logged with its stack and ends that task only; a nested task's exception is
// raised in the task that awaits it.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quen::engine {

class Behaviour;
class TaskScheduler;

// What a suspended task is waiting for.
struct TaskWait {
  enum class Kind { None, Frame, ScaledSeconds, UnscaledSeconds, EndOfFrame, Condition, Completion, Child };
  Kind kind = Kind::None;
  int64_t frame = 0;        // Frame: resume in a frame whose count is at least this
  double until = 0;         // Seconds: resume once the clock reaches this
  std::function<bool()> condition;
  std::coroutine_handle<> child;
};

class Task {
 public:
  struct promise_type {
    TaskWait wait;
    std::exception_ptr error;
    std::coroutine_handle<promise_type> parent;
    std::string name;

    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  bool valid() const { return static_cast<bool>(handle_); }
  bool done() const { return !handle_ || handle_.done(); }
  Handle handle() const { return handle_; }
  Handle release() { return std::exchange(handle_, {}); }
  void SetName(std::string name) {
    if (handle_) handle_.promise().name = std::move(name);
  }

  // Awaiting a task runs it as a child, to completion, inside the awaiting task.
  bool await_ready() const noexcept { return done(); }
  template <class P>
  void await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    handle_.promise().parent = Handle::from_address(awaiting.address());
    awaiting.promise().wait = TaskWait{TaskWait::Kind::Child, 0, 0, {}, handle_};
  }
  void await_resume() {
    if (handle_ && handle_.promise().error) std::rethrow_exception(handle_.promise().error);
  }

 private:
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

// The things a task can wait for.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Task::Handle h) const noexcept;
  void await_resume() const noexcept {}
};
struct WaitForSeconds {
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Task::Handle h) const noexcept;
  void await_resume() const noexcept {}
};
struct WaitForSecondsRealtime {
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Task::Handle h) const noexcept;
  void await_resume() const noexcept {}
};
struct WaitForEndOfFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Task::Handle h) const noexcept;
  void await_resume() const noexcept {}
};
// Await these two as named variables, not braced temporaries: g++ 12 destroys a braced temporary
// awaiter with a non-trivial destructor twice.
struct WaitUntil {
  std::function<bool()> condition;
  bool await_ready() const { return condition(); }
  void await_suspend(Task::Handle h) const;
  void await_resume() const noexcept {}
};
struct WaitWhile {
  std::function<bool()> condition;
  bool await_ready() const { return !condition(); }
  void await_suspend(Task::Handle h) const;
  void await_resume() const noexcept {}
};

// Waits for work that says when it ends (a loader, an asynchronous asset load; see
// TaskScheduler::Completed): like WaitUntil, and checked again in the same task step whenever such
// work finishes during it, so a chain of loads waiting on each other moves on in the frame the
// last one finished, whichever task was started first.
struct WaitForCompletion {
  std::function<bool()> condition;
  bool await_ready() const { return condition(); }
  void await_suspend(Task::Handle h) const;
  void await_resume() const noexcept {}
};

// A running task, as its starter sees it.
class TaskHandle {
 public:
  bool running() const;
  void Stop();
  int64_t id() const { return id_; }

 private:
  friend class TaskScheduler;
  explicit TaskHandle(int64_t id) : id_(id) {}
  int64_t id_;
};
using TaskRef = std::shared_ptr<TaskHandle>;

// Calls `fn` at the task step of the next frame, as a task of the run itself: how platform code
// answers "later, on the main thread" without a component of its own.
TaskRef CallNextFrame(std::function<void()> fn);

class TaskScheduler {
 public:
  TaskScheduler() = default;
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;
  // Tasks still running when the scheduler goes (the end of the run) are destroyed with it.
  ~TaskScheduler();

  // Starts a task: its body runs at once up to its first wait. `owner` may be null (a task of the
  // run itself). Returns null when the task finished within that first run.
  TaskRef Start(Task task, Behaviour* owner = nullptr);
  // Steps every task whose wait is over. `end_of_frame` selects the phase.
  void Step(bool end_of_frame);
  // Said by work that tasks wait for with WaitForCompletion, when it finishes.
  static void Completed() {
    if (current) current->completed_ = true;
  }
  void StopAll(const Behaviour* owner);
  void StopAll();
  bool IsRunning(int64_t id) const;
  void Stop(int64_t id);
  size_t Count() const { return entries_.size(); }

 private:
  struct Entry {
    int64_t id;
    Task::Handle root;
    Behaviour* owner;
    bool stopped = false;
  };
  // Resumes the innermost task of a chain while its wait is over; false when the root finished.
  bool Advance(Entry& e, bool end_of_frame);
  // Destroys stopped and finished entries, unless a task body is running (it may be one of them).
  void Compact();
  std::vector<std::unique_ptr<Entry>> entries_;
  int64_t next_id_ = 1;
  int depth_ = 0;
  bool completed_ = false;

 public:
  // True while the end-of-frame phase runs; an end-of-frame wait made then means the next frame's.
  static inline bool in_end_of_frame = false;
  static TaskScheduler* current;
};

}  // namespace quen::engine
