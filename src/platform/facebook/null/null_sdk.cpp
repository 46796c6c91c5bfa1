#include "platform/facebook/null/null_sdk.h"

#include "platform/base/log.h"
#include "platform/core/task.h"

namespace quen::engine::facebook {

void NullSdk::Init(std::function<void()> on_complete, std::function<void(bool)>) {
  CallNextFrame([on_complete = std::move(on_complete)] {
    log::Warning("[facebook] Facebook is off in this run ([Engine] Facebook = null)");
    if (on_complete) on_complete();
  });
}

void NullSdk::Fail(Callback done) {
  CallNextFrame([done = std::move(done)] {
    Result r;
    r.error = "Facebook is off in this run";
    if (done) done(&r);
  });
}

}  // namespace quen::engine::facebook
