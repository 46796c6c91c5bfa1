#include "assets/tpsheet.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quen {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool ParseInt(std::string_view s, int& out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
    out = 0;
    return false;
  }
  return true;
}

bool ParseFloat(std::string_view s, float& out) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty() || !std::isfinite(out)) {
    out = 0;
    return false;
  }
  return true;
}

}  // namespace

std::vector<TpSheetLine> ParseTpSheet(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (char c : raw)
    if (c != '\r') text += c;
  std::vector<TpSheetLine> out;
  size_t start = 0;
  int line_no = 0;
  // Only pieces followed by a line feed are read.
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    ++line_no;
    std::string_view line = Trim(std::string_view(text).substr(start, end - start));
    if (line.size() <= 10 || line.find('#') != std::string_view::npos) continue;
    std::vector<std::string_view> fields;
    size_t f = 0;
    while (true) {
      size_t semi = line.find(';', f);
      fields.push_back(line.substr(f, semi == std::string_view::npos ? std::string_view::npos : semi - f));
      if (semi == std::string_view::npos || fields.size() > 7) break;
      f = semi + 1;
    }
    if (fields.size() < 7) continue;
    if (out.size() >= kMaxSheetSprites) break;
    TpSheetLine s;
    s.line = line_no;
    s.name = std::string(fields[0]);
    int* ints[4] = {&s.x, &s.y, &s.width, &s.height};
    for (int i = 0; i < 4; ++i)
      if (!ParseInt(fields[static_cast<size_t>(i) + 1], *ints[i])) s.unreadable.push_back(i + 1);
    if (!ParseFloat(fields[5], s.px)) s.unreadable.push_back(5);
    if (!ParseFloat(fields[6], s.py)) s.unreadable.push_back(6);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quen
