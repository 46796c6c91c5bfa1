#include "platform/core/script_callback.h"

#include <optional>
#include <set>

#include "platform/core/runtime.h"

namespace quen::engine {
namespace {

struct CallbackList {
  std::optional<std::set<std::string, std::less<>>> allowed;
};

const CallbackList* Current() {
  Runtime* run = Runtime::CurrentOrNull();
  return run ? run->FindService<CallbackList>() : nullptr;
}

}  // namespace

void RestrictScriptCallbacks(std::vector<std::string> names) {
  Runtime::Current().Service<CallbackList>().allowed.emplace(std::make_move_iterator(names.begin()),
                                                             std::make_move_iterator(names.end()));
}

bool ScriptCallbackAllowed(std::string_view name) {
  const CallbackList* list = Current();
  return !list || !list->allowed || list->allowed->count(name) > 0;
}

bool ScriptCallbacksRestricted() {
  const CallbackList* list = Current();
  return list && list->allowed;
}

}  // namespace quen::engine
