#include "platform/framework/app_engine.h"

namespace quen::framework {
namespace {

// One frame's wait, written here rather than taken from the task library so that this file needs
// nothing of the engine library but its headers.
struct OneFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(engine::Task::Handle h) const noexcept {
    h.promise().wait = engine::TaskWait{engine::TaskWait::Kind::Frame, engine::Time::frameCount + 1, 0, {}, {}};
  }
  void await_resume() const noexcept {}
};

}  // namespace

std::shared_ptr<AppEngine> AppEngine::New(IAppEntry* entry, std::vector<std::shared_ptr<IVnModule>> modules,
                                          const TaskHost& host) {
  std::shared_ptr<AppEngine> engine(new AppEngine(entry, std::move(modules)));
  host(Sequence(engine));
  return engine;
}

double AppEngine::InitProgress() const {
  if (modules_.empty()) return 0;
  double sum = 0;
  for (const auto& m : modules_) sum += m->InitProgress();
  return sum / static_cast<double>(modules_.size());
}

engine::Task AppEngine::Sequence(std::shared_ptr<AppEngine> self) {
  co_await OneFrame{};
  if (self->entry_) co_await self->entry_->OnBeforeInit();
  for (const auto& module : self->modules_) co_await module->Init();
  if (self->entry_) co_await self->entry_->OnGameStart();
  self->inited_ = true;
}

}  // namespace quen::framework
