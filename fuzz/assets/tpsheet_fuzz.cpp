// Feeds arbitrary text to the sprite-sheet reader. Every line it returns must be one it could
// have read: a name without ";", a line number within the text, no more sprites than the limit.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assets/tpsheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lines = quen::ParseTpSheet(text);
  if (lines.size() > quen::kMaxSheetSprites) std::abort();
  int total_lines = 0;
  for (char c : text) total_lines += c == '\n';
  int previous = 0;
  for (const auto& l : lines) {
    if (l.name.find(';') != std::string::npos || l.name.find('#') != std::string::npos) std::abort();
    if (l.line <= previous || l.line > total_lines) std::abort();
    if (l.px != l.px || l.py != l.py) std::abort();  // NaN pivots never leave the reader
    previous = l.line;
  }
  return 0;
}
