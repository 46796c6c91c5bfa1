// The shared fixture: each test gets a run of its own (world, clocks, settings, settings store,
// Lua environment on first use) with a temporary persistent data folder, and the types of the
// table it names, with every layer below, declared. Nothing of one test's run reaches the next.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/core/application.h"
#include "platform/core/core_types.h"
#include "platform/core/runtime.h"
#include "platform/core/type_table.h"
#include "tests/support/temp_dir.h"

namespace quen::test {

class RunFixture : public ::testing::Test {
 protected:
  // The run is made with the fixture, before any member of a derived fixture, and dropped after
  // them, so members may hold scene objects.
  explicit RunFixture(const engine::TypeTable& (*types)() = &engine::CoreTypes) : types_(types) { StartRun(); }
  ~RunFixture() override { run_.reset(); }

  engine::Runtime& run() { return *run_; }
  // Ends the run and starts a fresh one, as a new process would over the same files (its data
  // folder is set again to the fixture's default; a test sets its own again after this).
  void RestartRun() {
    run_.reset();
    StartRun();
  }
  // A folder of the test's own, removed after it.
  TempDir run_dir_;

 private:
  void StartRun() {
    run_ = std::make_unique<engine::Runtime>();
    run_->MakeCurrent();
    engine::Application::SetPersistentDataPath(run_dir_ / "data");
    engine::DeclareTypes(types_());
  }
  const engine::TypeTable& (*types_)();
  std::unique_ptr<engine::Runtime> run_;
};

}  // namespace quen::test
