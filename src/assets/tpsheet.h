// The TexturePacker sprite-sheet text format (".tpsheet") as the sprite cache reads it: one sprite
// a line, "name;x;y;width;height;pivotX;pivotY[;border values...]", rectangles in pixels from the
// picture's bottom-left corner, pivots as fractions of the sprite's size.
//
// Reading rules (kept exactly, since sheets in the field rely on them): carriage returns are
// dropped; the text after the last line feed is never read; a line is taken when its trimmed
// length exceeds 10 characters and it holds no "#"; a taken line with fewer than 7 fields is
// skipped; a number that does not parse counts as 0 and the line still counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quen {

struct TpSheetLine {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  float px = 0, py = 0;
  int line = 0;  // 1-based, for messages
  // Number fields that did not parse (and so became 0), by field index.
  std::vector<int> unreadable;
};

// Lines beyond this many sprites are not read (a sheet has hundreds at most).
inline constexpr size_t kMaxSheetSprites = 1 << 16;

std::vector<TpSheetLine> ParseTpSheet(std::string_view text);

}  // namespace quen
