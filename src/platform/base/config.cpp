#include "platform/base/config.h"

#include <atomic>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

namespace quen::framework {
namespace {

constexpr std::string_view kSpaces = " \t\r\n\f\v";

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpaces);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpaces);
  return s.substr(b, e - b + 1);
}

// Lines quoted in messages are cut short: a binary file fed in by mistake must not flood the log.
std::string Excerpt(std::string_view s) {
  constexpr size_t kMax = 60;
  return s.size() <= kMax ? std::string(s) : std::string(s.substr(0, kMax)) + "...";
}

bool IsCommentStart(char c) { return c == ';' || c == '#'; }

// Fails with the file and line of the text being parsed.
struct LineError {
  std::string_view name;
  size_t line;
  [[noreturn]] void operator()(std::string_view reason) const {
    throw ConfigError(fmt::format("{}:{}: {}", name, line, reason));
  }
};

// Rest of a line after a closing quote or bracket: only blanks or a comment may follow.
bool OnlyTrailingComment(std::string_view rest) {
  rest = Trim(rest);
  return rest.empty() || IsCommentStart(rest.front());
}

std::string ParseQuoted(std::string_view raw, const LineError& fail) {
  std::string out;
  for (size_t i = 1; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') {
      if (!OnlyTrailingComment(raw.substr(i + 1)))
        fail(fmt::format("unexpected text after the closing quote: '{}'", Excerpt(Trim(raw.substr(i + 1)))));
      return out;
    }
    if (c == '\\' && i + 1 < raw.size()) {
      char n = raw[++i];
      switch (n) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        default: fail(fmt::format("unknown escape '\\{}' in a quoted value", n));
      }
      continue;
    }
    out += c;
  }
  fail("unterminated quoted value");
}

std::string ParseValue(std::string_view raw, const LineError& fail) {
  raw = Trim(raw);
  if (!raw.empty() && raw.front() == '"') return ParseQuoted(raw, fail);
  // A comment mark counts only after whitespace, so "http://host/#top" keeps its '#'.
  for (size_t i = 1; i < raw.size(); ++i) {
    if (IsCommentStart(raw[i]) && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) return std::string(Trim(raw.substr(0, i)));
  }
  return std::string(raw);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

namespace {
std::atomic<Config*> g_current{nullptr};
}

Config& Config::Global() {
  if (Config* c = g_current.load(std::memory_order_relaxed)) [[likely]]
    return *c;
  static Config outside_any_run;
  return outside_any_run;
}

void Config::SetCurrent(Config* config) { g_current.store(config, std::memory_order_relaxed); }

void Config::LoadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ConfigError(fmt::format("{}: cannot open the configuration file", file.string()));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw ConfigError(fmt::format("{}: read error", file.string()));
  LoadText(buffer.str(), file.string());
}

void Config::LoadText(std::string_view text, std::string_view name) { Merge(Parse(text, name)); }

Config::Table Config::Parse(std::string_view text, std::string_view name) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Table parsed;
  Section* current = nullptr;
  size_t lineNo = 0;
  for (size_t pos = 0; pos <= text.size();) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    const LineError fail{name, ++lineNo};

    std::string_view line = Trim(raw);
    if (line.empty() || IsCommentStart(line.front())) continue;
    if (line.find('\0') != std::string_view::npos) fail("NUL byte in the line");
    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) fail(fmt::format("unterminated section header '{}'", Excerpt(line)));
      if (!OnlyTrailingComment(line.substr(close + 1)))
        fail(fmt::format("unexpected text after the section header: '{}'", Excerpt(Trim(line.substr(close + 1)))));
      std::string_view sectionName = Trim(line.substr(1, close - 1));
      if (sectionName.empty()) fail("empty section name");
      current = &parsed[std::string(sectionName)];
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) fail(fmt::format("expected 'key = value', got '{}'", Excerpt(line)));
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) fail("empty key before '='");
    if (current == nullptr) fail(fmt::format("key '{}' comes before any [section]", Excerpt(key)));
    (*current)[std::string(key)] = Value{ParseValue(line.substr(eq + 1), fail), fmt::format("{}:{}", name, lineNo)};
  }
  return parsed;
}

void Config::Merge(Table&& parsed) {
  std::lock_guard lock(mutex_);
  for (auto& [section, values] : parsed) {
    Section& target = table_[section];
    for (auto& [key, value] : values) target[key] = std::move(value);
  }
}

const Config::Value* Config::Find(std::string_view section, std::string_view key) const {
  auto s = table_.find(section);
  if (s == table_.end()) return nullptr;
  auto k = s->second.find(key);
  return k == s->second.end() ? nullptr : &k->second;
}

void Config::ThrowBadValue(std::string_view section, std::string_view key, const Value& v, std::string_view expected) {
  throw ConfigError(fmt::format("{}: {}.{}: '{}' is not {}", v.origin, section, key, v.text, expected));
}

std::string Config::GetString(std::string_view section, std::string_view key, std::string_view def) const {
  std::lock_guard lock(mutex_);
  const Value* v = Find(section, key);
  return v ? v->text : std::string(def);
}

// The whole text must be the number; a leading '+' is allowed.
template <class T>
std::optional<T> ParseNumber(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  T out{};
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return out;
}

int64_t Config::GetInt(std::string_view section, std::string_view key, int64_t def) const {
  std::lock_guard lock(mutex_);
  const Value* v = Find(section, key);
  if (!v || v->text.empty()) return def;
  auto out = ParseNumber<int64_t>(v->text);
  if (!out) ThrowBadValue(section, key, *v, "a 64-bit integer");
  return *out;
}

double Config::GetDouble(std::string_view section, std::string_view key, double def) const {
  std::lock_guard lock(mutex_);
  const Value* v = Find(section, key);
  if (!v || v->text.empty()) return def;
  auto out = ParseNumber<double>(v->text);
  if (!out || !std::isfinite(*out)) ThrowBadValue(section, key, *v, "a finite number");
  return *out;
}

bool Config::GetBool(std::string_view section, std::string_view key, bool def) const {
  std::lock_guard lock(mutex_);
  const Value* v = Find(section, key);
  if (!v || v->text.empty()) return def;
  std::string t = Lower(v->text);
  if (t == "true" || t == "1" || t == "yes" || t == "on") return true;
  if (t == "false" || t == "0" || t == "no" || t == "off") return false;
  ThrowBadValue(section, key, *v, "a boolean (true/false, 1/0, yes/no, on/off)");
}

bool Config::Has(std::string_view section, std::string_view key) const {
  std::lock_guard lock(mutex_);
  return Find(section, key) != nullptr;
}

void Config::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  table_[std::string(section)][std::string(key)] = Value{std::string(value), "Set"};
}

void Config::ApplyOverride(std::string_view assignment) {
  auto fail = [&](std::string_view reason) {
    throw ConfigError(fmt::format("--set '{}': {} (expected Section.Key=value)", assignment, reason));
  };
  size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) fail("no '='");
  std::string_view name = Trim(assignment.substr(0, eq));
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) fail("no '.' between section and key");
  std::string_view section = Trim(name.substr(0, dot));
  std::string_view key = Trim(name.substr(dot + 1));
  if (section.empty()) fail("empty section");
  if (key.empty()) fail("empty key");
  std::lock_guard lock(mutex_);
  table_[std::string(section)][std::string(key)] = Value{std::string(Trim(assignment.substr(eq + 1))), "--set"};
}

void Config::Clear() {
  std::lock_guard lock(mutex_);
  table_.clear();
}

std::vector<std::string> Config::Sections() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, values] : table_) out.push_back(name);
  return out;
}

std::vector<std::string> Config::Keys(std::string_view section) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  if (auto s = table_.find(section); s != table_.end())
    for (const auto& [key, value] : s->second) out.push_back(key);
  return out;
}

}  // namespace quen::framework
