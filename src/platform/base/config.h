// The framework's configuration settings: one INI-style file read by section and key, with typed
// getters and command-line overrides ("--set Section.Key=value").
//
// File format, one item a line:
//   [Section]            section names may contain dots ("Vornkit.Lua")
//   key = value          the value is trimmed; quote it ("…") to keep outer spaces or comment marks
//   ; comment  # comment  whole-line comments; in an unquoted value a ';' or '#' that follows
//                         whitespace starts a trailing comment
// Blank lines are ignored, a UTF-8 byte-order mark is skipped, and CRLF line ends are accepted.
// A later value for the same section and key replaces the earlier one, so files merge in load order.
// Section and key names are case-sensitive.
//
// A file that fails to parse changes nothing: its values are merged only when every line is good.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quen::framework {

// what() is "<file>:<line>: <reason>" for parse errors, and names the origin, the section.key and
// the value for a value that does not convert.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Config {
 public:
  // The settings of the current run (each run owns its own and makes it current); outside any
  // run, one table of the process, for tools that run without one.
  static Config& Global();
  static void SetCurrent(Config* config);

  // Reads and merges a file. Throws ConfigError for an unreadable file or a malformed line.
  void LoadFile(const std::filesystem::path& file);
  // Parses and merges text; `name` stands for the file in error messages.
  void LoadText(std::string_view text, std::string_view name);

  // Missing keys give the default. For the typed getters an empty value also gives the default;
  // any other value that does not convert throws ConfigError.
  std::string GetString(std::string_view section, std::string_view key, std::string_view def = "") const;
  int64_t GetInt(std::string_view section, std::string_view key, int64_t def = 0) const;
  double GetDouble(std::string_view section, std::string_view key, double def = 0) const;
  // true/false, 1/0, yes/no, on/off, in any letter case.
  bool GetBool(std::string_view section, std::string_view key, bool def = false) const;

  bool Has(std::string_view section, std::string_view key) const;
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // "Section.Key=value". The section is everything before the LAST dot left of the '=', so
  // "Vornkit.Lua.LuaPath=Lua" sets section "Vornkit.Lua", key "LuaPath". Names and value are trimmed.
  void ApplyOverride(std::string_view assignment);
  void Clear();

  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

 private:
  struct Value {
    std::string text;
    std::string origin;  // "file:line", "--set" or "Set", for error messages
  };
  using Section = std::map<std::string, Value, std::less<>>;
  using Table = std::map<std::string, Section, std::less<>>;

  const Value* Find(std::string_view section, std::string_view key) const;
  [[noreturn]] static void ThrowBadValue(std::string_view section, std::string_view key, const Value& v,
                                         std::string_view expected);
  static Table Parse(std::string_view text, std::string_view name);
  void Merge(Table&& parsed);

  mutable std::mutex mutex_;
  Table table_;
};

}  // namespace quen::framework
