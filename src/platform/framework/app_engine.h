// The framework's application engine: it sequences start-up on the main thread, across frames.
//
// Given the app's entry and an ordered list of modules, its sequence runs, one step after another:
//   wait one frame → entry.OnBeforeInit() → each module's Init(), in list order → entry.OnGameStart()
// and then marks the engine initialised. Each step runs to completion before the next starts; a
// step that fails ends the sequence there, logged and recorded (Failed, Failure). Without an entry
// the two entry steps are skipped.
//
// The engine owns no frame loop of its own: its sequence is a resumable task that the entry starts
// on its own scene object, through the host function handed to New.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/task.h"
#include "platform/core/world.h"

namespace quen::framework {

// A module the engine initialises.
class IVnModule {
 public:
  virtual ~IVnModule() = default;
  virtual engine::Task Init() = 0;
  virtual double InitProgress() const = 0;
};

// The app's entry, as the engine sees it.
class IAppEntry {
 public:
  virtual ~IAppEntry() = default;
  virtual engine::Task OnBeforeInit() = 0;
  virtual engine::Task OnGameStart() = 0;
};

class AppEngine {
 public:
  using TaskHost = std::function<void(engine::Task)>;

  // Makes the engine and starts its sequence through `host` (which runs the task on the entry's
  // scene object). `entry` may be null; it and the modules must outlive the sequence.
  static std::shared_ptr<AppEngine> New(IAppEntry* entry, std::vector<std::shared_ptr<IVnModule>> modules,
                                        const TaskHost& host);

  bool IsInited() const { return inited_; }
  // Whether a step of the sequence failed, and what failed (the step and its error); the sequence
  // ends at a failed step.
  bool Failed() const { return !failure_.empty(); }
  const std::string& Failure() const { return failure_; }
  const std::vector<std::shared_ptr<IVnModule>>& Modules() const { return modules_; }
  // The mean of the modules' progress values.
  double InitProgress() const;

 private:
  AppEngine(IAppEntry* entry, std::vector<std::shared_ptr<IVnModule>> modules)
      : entry_(entry), modules_(std::move(modules)) {}
  static engine::Task Sequence(std::shared_ptr<AppEngine> self);

  IAppEntry* entry_;
  std::vector<std::shared_ptr<IVnModule>> modules_;
  bool inited_ = false;
  std::string failure_;
};

}  // namespace quen::framework
