#include "platform/core/failures.h"

#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/core/runtime.h"

namespace quen::engine {

void UncaughtErrors::Report(std::string_view where, const std::exception& e) {
  std::string line = fmt::format("{} failed: {}", where, e.what());
  log::Error(line);
  Note(e, line);
}

void UncaughtErrors::Note(const std::exception& e, std::string_view line) {
  auto* script = dynamic_cast<const ScriptError*>(&e);
  Runtime* run = Runtime::CurrentOrNull();
  if (!script || !run) return;
  UncaughtErrors& self = run->Service<UncaughtErrors>();
  if (self.count_++ == 0) self.first_ = std::string(line);
  // A copy: the listener may replace itself.
  if (auto listener = self.listener) listener(*script);
}

void UncaughtErrors::ReportUnknown(std::string_view where) {
  log::Errorf("{} failed with an unknown error", where);
}

}  // namespace quen::engine
