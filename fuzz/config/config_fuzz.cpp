// Feeds arbitrary bytes to the configuration parser, the typed getters and the override parser.
// Every failure must be a ConfigError; anything else (a crash, another exception) is a fault.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/config.h"

using quen::framework::Config;
using quen::framework::ConfigError;

namespace {

template <class F>
void ExpectOnlyConfigErrors(F&& f) {
  try {
    f();
  } catch (const ConfigError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Config config;
  bool loaded = false;
  ExpectOnlyConfigErrors([&] {
    config.LoadText(text, "fuzz.ini");
    loaded = true;
  });
  if (!loaded && !config.Sections().empty()) std::abort();  // a failed load must merge nothing

  for (const auto& section : config.Sections()) {
    for (const auto& key : config.Keys(section)) {
      if (!config.Has(section, key)) std::abort();
      ExpectOnlyConfigErrors([&] { config.GetInt(section, key); });
      ExpectOnlyConfigErrors([&] { config.GetDouble(section, key); });
      ExpectOnlyConfigErrors([&] { config.GetBool(section, key); });
    }
  }
  // Each line once more as a command-line override.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ExpectOnlyConfigErrors([&] { config.ApplyOverride(text.substr(start, end - start)); });
    start = end + 1;
  }
  return 0;
}
