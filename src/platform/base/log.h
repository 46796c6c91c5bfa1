// The one log of the run: levels debug, info, warning, error; sinks are standard error (level and
// time in front) and, once a folder is set, a daily text file "yyyy-MM-dd.txt" in it. Listeners see
// every line; tests use them to read what was logged.
//
// Secrets (access tokens, API keys, signatures) are registered with AddSecret as soon as the code
// holding them learns them; from then on no sink and no listener sees them: every occurrence in a
// line is replaced by "[redacted]" before the line goes anywhere.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quen::log {

enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3 };

std::string_view LevelName(Level level);

// Writes one line to every sink whose level admits it.
void Write(Level level, std::string_view message);

inline void Debug(std::string_view m) { Write(Level::Debug, m); }
inline void Info(std::string_view m) { Write(Level::Info, m); }
inline void Warning(std::string_view m) { Write(Level::Warning, m); }
inline void Error(std::string_view m) { Write(Level::Error, m); }

template <class... A>
void Debugf(fmt::format_string<A...> f, A&&... a) { Write(Level::Debug, fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void Infof(fmt::format_string<A...> f, A&&... a) { Write(Level::Info, fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void Warningf(fmt::format_string<A...> f, A&&... a) { Write(Level::Warning, fmt::format(f, std::forward<A>(a)...)); }
template <class... A>
void Errorf(fmt::format_string<A...> f, A&&... a) { Write(Level::Error, fmt::format(f, std::forward<A>(a)...)); }

// What a script prints: to standard output as it stands, and into the daily file (and to
// listeners) as an info line, so the file holds the whole story of a run.
void Print(std::string_view text);

// Registers a secret for the rest of the process (texts shorter than 6 characters are too common
// to redact and are ignored).
void AddSecret(std::string_view secret);
// `text` with every registered secret replaced by "[redacted]".
std::string Redact(std::string_view text);

// Lines below this level go nowhere but to listeners. Default: Debug.
void SetStderrLevel(Level level);
Level StderrLevel();
// Turns the standard-error sink on or off (tests keep their output quiet).
void SetStderrEnabled(bool enabled);

// The folder of the daily file sink; an empty path turns the sink off. The folder is made on the
// first line written.
void SetFileFolder(const std::filesystem::path& folder);
std::filesystem::path FileFolder();

using Listener = std::function<void(Level, std::string_view)>;
int AddListener(Listener listener);
void RemoveListener(int id);

// A stack to put beside an error: once a hook is installed (the Lua bridge installs one), what it
// gives — the Lua traceback of the running script, or nothing outside scripts; without a hook, the
// native frames.
std::string CurrentStack();
using StackProvider = std::function<std::string()>;
void SetStackProvider(StackProvider provider);

// Collects the lines logged while it lives. For tests and tools.
class Capture {
 public:
  explicit Capture(bool quiet = true);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  struct Line {
    Level level;
    std::string text;
  };
  // A copy: other threads may log while it is read.
  std::vector<Line> Lines() const;
  bool Contains(std::string_view text) const;
  bool Contains(Level level, std::string_view text) const;
  size_t Count(std::string_view text) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  int id_;
  bool restore_stderr_;
};

}  // namespace quen::log

namespace quen {

// Raised by the assertion helper. Its message starts with "Assert Failed! ".
class AssertionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Logs "Assert Failed! " + message with the current stack at error level, then throws.
[[noreturn]] void AssertFail(std::string_view message);
inline void Assert(bool condition, std::string_view message) {
  if (!condition) AssertFail(message);
}

}  // namespace quen
