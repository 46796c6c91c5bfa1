// Resumable tasks: every kind of wait, nesting, ownership and failures.
#include <gtest/gtest.h>

#include "tests/support/run_fixture.h"
#include "platform/core/object.h"
#include "platform/core/task.h"
#include "platform/core/world.h"
#include "platform/base/log.h"

using namespace quen::engine;

class TaskTest : public quen::test::RunFixture {
 protected:
  void SetUp() override { World::Get().SetClock(ClockMode::Virtual, 0.1); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) World::Get().RunFrame();
  }
};

namespace {

Task Steps(std::vector<std::string>* log) {
  log->push_back("start");
  co_await NextFrame{};
  log->push_back("frame");
  co_await WaitForSeconds{0.25};
  log->push_back("seconds");
  co_await WaitForEndOfFrame{};
  log->push_back("eof");
}

Task Child(std::vector<std::string>* log) {
  log->push_back("child.begin");
  co_await NextFrame{};
  log->push_back("child.end");
}

Task Parent(std::vector<std::string>* log) {
  log->push_back("parent.begin");
  co_await Child(log);
  log->push_back("parent.after");
}

Task FailingChild() {
  co_await NextFrame{};
  throw std::runtime_error("child failed");
}

Task CatchingParent(std::string* caught) {
  try {
    co_await FailingChild();
  } catch (const std::exception& e) {
    *caught = e.what();
  }
}

Task Forever(int* ticks) {
  for (;;) {
    ++*ticks;
    co_await NextFrame{};
  }
}

}  // namespace

TEST_F(TaskTest, WaitsInOrder) {
  std::vector<std::string> log;
  Task t = Steps(&log);
  EXPECT_TRUE(log.empty()) << "a task is made without starting";
  World::Get().tasks().Start(std::move(t));
  EXPECT_EQ(log, (std::vector<std::string>{"start"}));
  Frames(1);
  EXPECT_EQ(log.back(), "frame");
  Frames(2);  // 0.2 s after the wait began
  EXPECT_EQ(log.back(), "frame");
  Frames(1);  // 0.3 s ≥ 0.25; the end-of-frame wait resumes in the same frame
  EXPECT_EQ(log, (std::vector<std::string>{"start", "frame", "seconds", "eof"}));
  EXPECT_EQ(World::Get().tasks().Count(), 0u);
}

TEST_F(TaskTest, ScaledAndUnscaledSeconds) {
  bool scaled = false, unscaled = false;
  auto a = [&]() -> Task { co_await WaitForSeconds{1.0}; scaled = true; };
  auto b = [&]() -> Task { co_await WaitForSecondsRealtime{1.0}; unscaled = true; };
  Time::SetTimeScale(0.5);
  World::Get().tasks().Start(a());
  World::Get().tasks().Start(b());
  Frames(11);
  EXPECT_TRUE(unscaled);
  EXPECT_FALSE(scaled);
  Frames(11);
  EXPECT_TRUE(scaled);
}

TEST_F(TaskTest, NestedTaskRunsToCompletionInside) {
  std::vector<std::string> log;
  World::Get().tasks().Start(Parent(&log));
  EXPECT_EQ(log, (std::vector<std::string>{"parent.begin", "child.begin"}));
  Frames(1);
  EXPECT_EQ(log, (std::vector<std::string>{"parent.begin", "child.begin", "child.end", "parent.after"}));
}

TEST_F(TaskTest, ConditionWait) {
  bool flag = false, done = false;
  auto t = [&]() -> Task {
    WaitUntil until{[&] { return flag; }};
    co_await until;
    done = true;
  };
  World::Get().tasks().Start(t());
  Frames(3);
  EXPECT_FALSE(done);
  flag = true;
  Frames(1);
  EXPECT_TRUE(done);
}

// A chain of waits on work started after the waiters (a window waiting for its template, the
// template for its archive) goes on in the frame the work finishes, not one frame per link; a
// plain condition wait keeps its once-a-step check.
TEST_F(TaskTest, CompletionWaitsWakeInTheStepTheWorkFinished) {
  bool archive = false, asset = false, plain = false;
  int64_t window_frame = -1, plain_frame = -1;
  auto window = [&]() -> Task {
    WaitForCompletion loaded{[&] { return asset; }};
    co_await loaded;
    window_frame = Time::frameCount();
  };
  auto plain_waiter = [&]() -> Task {
    WaitUntil until{[&] { return plain; }};
    co_await until;
    plain_frame = Time::frameCount();
  };
  auto asset_load = [&]() -> Task {
    WaitForCompletion opened{[&] { return archive; }};
    co_await opened;
    asset = true;
    TaskScheduler::Completed();
  };
  auto archive_open = [&]() -> Task {
    co_await NextFrame{};
    archive = plain = true;
    TaskScheduler::Completed();
  };
  World::Get().tasks().Start(window());
  World::Get().tasks().Start(plain_waiter());
  World::Get().tasks().Start(asset_load());
  const int64_t started = Time::frameCount();
  World::Get().tasks().Start(archive_open());
  Frames(1);
  EXPECT_EQ(window_frame, started + 1);
  EXPECT_EQ(plain_frame, -1);
  Frames(1);
  EXPECT_EQ(plain_frame, started + 2);
}

TEST_F(TaskTest, ErrorsEndOnlyTheirTask) {
  quen::log::Capture capture;
  int ticks = 0;
  World::Get().tasks().Start(Forever(&ticks));
  auto bad = []() -> Task {
    co_await NextFrame{};
    throw std::runtime_error("task exploded");
  };
  World::Get().tasks().Start(bad());
  std::string caught;
  World::Get().tasks().Start(CatchingParent(&caught));
  Frames(3);
  EXPECT_TRUE(capture.Contains(quen::log::Level::Error, "task exploded"));
  EXPECT_EQ(caught, "child failed") << "a nested task's error is raised in its parent";
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(World::Get().tasks().Count(), 1u);
}

TEST_F(TaskTest, StoppedWithOwnerAndByHandle) {
  GameObject* go = GameObject::Create("Owner");
  auto b = std::make_shared<Behaviour>();
  go->AddComponentInstance(b);
  int ticks = 0, other = 0;
  TaskRef ref = b->StartTask(Forever(&ticks));
  TaskRef free = World::Get().tasks().Start(Forever(&other));
  ASSERT_TRUE(ref && ref->running());
  Frames(2);
  go->SetActive(false);  // deactivation stops the object's tasks
  EXPECT_FALSE(ref->running());
  Frames(2);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(other, 5) << "a task of nobody goes on";
  free->Stop();
  EXPECT_FALSE(free->running());
  Frames(1);
  EXPECT_EQ(other, 5);

  go->SetActive(true);
  ticks = 0;
  b->StartTask(Forever(&ticks));
  Object::DestroyImmediate(go);
  Frames(2);
  EXPECT_EQ(ticks, 1);
}
