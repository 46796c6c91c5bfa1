#include "platform/framework/app_engine.h"

#include "platform/base/log.h"

namespace quen::framework {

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

// Each step is logged, so that a run's log shows how far start-up got.
engine::Task AppEngine::Sequence(std::shared_ptr<AppEngine> self) {
  log::Infof("[AppEngine] start-up: {} module(s)", self->modules_.size());
  co_await engine::NextFrame{};
  std::string step;
  try {
    if (self->entry_) {
      step = "OnBeforeInit";
      log::Info("[AppEngine] OnBeforeInit");
      co_await self->entry_->OnBeforeInit();
    }
    for (size_t i = 0; i < self->modules_.size(); ++i) {
      step = fmt::format("Init of module {} of {}", i + 1, self->modules_.size());
      log::Infof("[AppEngine] Init module {} of {}", i + 1, self->modules_.size());
      co_await self->modules_[i]->Init();
    }
    if (self->entry_) {
      step = "OnGameStart";
      log::Info("[AppEngine] OnGameStart");
      co_await self->entry_->OnGameStart();
    }
  } catch (const std::exception& e) {
    self->failure_ = fmt::format("{}: {}", step, e.what());
  } catch (...) {
    self->failure_ = step + ": an unknown error";
  }
  if (self->Failed()) {
    log::Errorf("[AppEngine] start-up failed in {}", self->failure_);
    co_return;
  }
  self->inited_ = true;
  log::Info("[AppEngine] initialised");
}

}  // namespace quen::framework
