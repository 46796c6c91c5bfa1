// Lua coroutines as resumable tasks. The coroutine yields what it waits for:
//   coroutine.yield()            the next frame
//   coroutine.yield(seconds)     scaled seconds
//   coroutine.yield(CS.Engine.WaitForSecondsRealtime(s)), WaitForEndOfFrame(), or a running task
//     handle (from StartCoroutine): that wait
#pragma once

#include <optional>

#include "platform/core/object.h"
#include "platform/core/task.h"
#include "platform/lua/ref.h"

namespace quen::lua {

// Runs `fn` (a Lua function) with no arguments as a coroutine inside a task.
engine::Task RunLuaCoroutine(LuaRef fn);

// A wait request scripts build and yield.
struct YieldRequest : engine::Reflected {
  QUEN_REFLECT(YieldRequest)
 public:
  enum Kind { Realtime, EndOfFrame, Seconds } kind = Seconds;
  double seconds = 0;
};

// A started task, as scripts hold it.
class TaskProxy : public engine::Reflected {
  QUEN_REFLECT(TaskProxy)
 public:
  explicit TaskProxy(engine::TaskRef ref) : ref_(std::move(ref)) {}
  bool running() const { return ref_ && ref_->running(); }
  void Stop() {
    if (ref_) ref_->Stop();
  }

 private:
  engine::TaskRef ref_;
};

// A task made but not started, as scripts hold it: behaviour:StartCoroutine(prepared) runs it,
// once, owned by that behaviour.
class PreparedTask : public engine::Reflected {
  QUEN_REFLECT(PreparedTask)
 public:
  PreparedTask() = default;
  explicit PreparedTask(engine::Task task) : task_(std::move(task)) {}
  bool started() const { return !task_.has_value(); }
  // The task, the first time; nothing after.
  std::optional<engine::Task> Take() {
    std::optional<engine::Task> t = std::move(task_);
    task_.reset();
    return t;
  }

 private:
  std::optional<engine::Task> task_;
};

}  // namespace quen::lua
