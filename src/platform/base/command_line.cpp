#include "platform/base/command_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

namespace quen::command_line {
namespace {

// A number as people write it: 0.5, 60, 65535 — never exponents or a type's limits.
std::string Plain(double v) {
  if (std::floor(v) == v && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<int64_t>(v));
  return fmt::format("{}", v);
}

std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// The whole of `text` as a number, or false.
template <class T>
bool ParseWhole(const std::string& text, T& out) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, out);
  return ec == std::errc() && ptr == end;
}

bool ParseNumber(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(out);
}

}  // namespace

int Parse(CLI::App& app, const std::vector<std::string>& args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    return BadArgument(app, e.what());
  }
  return kGoOn;
}

int BadArgument(const CLI::App& app, const std::string& message) {
  std::fprintf(stderr, "%s: %s (--help lists the options)\n", app.get_name().c_str(), OneLine(message).c_str());
  return kBadArguments;
}

CLI::Validator WholeNumber(int64_t lo, int64_t hi) {
  std::string range = fmt::format("a whole number from {} to {}", lo, hi);
  return CLI::Validator(
      [lo, hi, range](std::string& text) -> std::string {
        int64_t v = 0;
        if (!ParseWhole(text, v) || v < lo || v > hi) return "expects " + range + ", not \"" + text + "\"";
        return {};
      },
      fmt::format("{} to {}", lo, hi));
}

CLI::Validator Number(double lo, double hi, bool above_lo) {
  std::string range = above_lo ? fmt::format("a number greater than {} and at most {}", Plain(lo), Plain(hi))
                               : fmt::format("a number from {} to {}", Plain(lo), Plain(hi));
  return CLI::Validator(
      [lo, hi, above_lo, range](std::string& text) -> std::string {
        double v = 0;
        if (!ParseNumber(text, v) || v > hi || v < lo || (above_lo && v == lo))
          return "expects " + range + ", not \"" + text + "\"";
        return {};
      },
      above_lo ? fmt::format("above {} to {}", Plain(lo), Plain(hi)) : fmt::format("{} to {}", Plain(lo), Plain(hi)));
}

CLI::Validator Port(bool zero_picks_one) {
  return WholeNumber(zero_picks_one ? 0 : 1, 65535);
}

namespace {

// An existing path of one kind ("file", "folder").
CLI::Validator Existing(bool (*is)(const std::filesystem::path&, std::error_code&), const char* kind, const char* name) {
  return CLI::Validator(
      [is, kind](std::string& text) -> std::string {
        std::error_code ec;
        if (is(text, ec)) return {};
        if (std::filesystem::exists(text, ec)) return "\"" + text + "\" is not a " + kind;
        return std::string("no such ") + kind + ": " + text;
      },
      name);
}

}  // namespace

CLI::Validator ExistingFile() { return Existing(&std::filesystem::is_regular_file, "file", "FILE"); }
CLI::Validator ExistingFolder() { return Existing(&std::filesystem::is_directory, "folder", "FOLDER"); }

}  // namespace quen::command_line
