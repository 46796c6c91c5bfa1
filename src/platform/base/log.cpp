#include "platform/base/log.h"

#include <execinfo.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <algorithm>
#include <map>
#include <mutex>

namespace quen::log {
namespace {

// Logging is the one facility that worker threads (the asynchronous utility, socket threads) may
// touch, so its state is guarded; everything else in the shell stays on the main thread.
struct State {
  std::mutex mutex;
  Level stderr_level = Level::Debug;
  bool stderr_enabled = true;
  std::filesystem::path folder;
  std::string open_day;
  std::ofstream file;
  std::map<int, Listener> listeners;
  int next_id = 1;
  StackProvider stack_provider;
  // Longest first, so that a secret containing another is replaced whole.
  std::vector<std::string> secrets;
};

State& TheState() {
  static State state;
  return state;
}

std::tm LocalNow(long* millis) {
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::system_clock::to_time_t(now);
  *millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

void WriteFile(State& s, const std::tm& tm, long millis, Level level, std::string_view message) {
  if (s.folder.empty()) return;
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  if (s.open_day != day || !s.file.is_open()) {
    s.file.close();
    std::error_code ec;
    std::filesystem::create_directories(s.folder, ec);
    s.file.open(s.folder / (std::string(day) + ".txt"), std::ios::app);
    s.open_day = day;
    if (!s.file) return;
  }
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  s.file << '[' << clock << '.' << fmt::format("{:03d}", millis) << "][" << LevelName(level) << "] "
         << message << '\n';
  s.file.flush();
}

std::string RedactLocked(const State& s, std::string_view text) {
  std::string out(text);
  for (const std::string& secret : s.secrets) {
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 10))
      out.replace(at, secret.size(), "[redacted]");
  }
  return out;
}

}  // namespace

void AddSecret(std::string_view secret) {
  if (secret.size() < 6) return;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  if (std::find(s.secrets.begin(), s.secrets.end(), secret) != s.secrets.end()) return;
  s.secrets.emplace_back(secret);
  std::stable_sort(s.secrets.begin(), s.secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Redact(std::string_view text) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return RedactLocked(s, text);
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
  }
  return "?";
}

void Write(Level level, std::string_view raw) {
  State& s = TheState();
  std::vector<Listener> listeners;
  std::string redacted;
  std::string_view message = raw;
  {
    std::lock_guard lock(s.mutex);
    if (!s.secrets.empty()) {
      redacted = RedactLocked(s, raw);
      message = redacted;
    }
    long millis = 0;
    std::tm tm = LocalNow(&millis);
    if (s.stderr_enabled && level >= s.stderr_level) {
      char clock[16];
      std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
      std::string line = fmt::format("{}.{:03d} [{}] {}\n", clock, millis, LevelName(level), message);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    WriteFile(s, tm, millis, level, message);
    for (auto& [id, l] : s.listeners) listeners.push_back(l);
  }
  // Listeners run outside the lock so that they may log themselves.
  for (auto& l : listeners) l(level, message);
}

void Print(std::string_view text) {
  State& s = TheState();
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(s.mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    long millis = 0;
    std::tm tm = LocalNow(&millis);
    WriteFile(s, tm, millis, Level::Info, text);
    for (auto& [id, l] : s.listeners) listeners.push_back(l);
  }
  for (auto& l : listeners) l(Level::Info, text);
}

void SetStderrLevel(Level level) {
  std::lock_guard lock(TheState().mutex);
  TheState().stderr_level = level;
}

Level StderrLevel() {
  std::lock_guard lock(TheState().mutex);
  return TheState().stderr_level;
}

void SetStderrEnabled(bool enabled) {
  std::lock_guard lock(TheState().mutex);
  TheState().stderr_enabled = enabled;
}

void SetFileFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(TheState().mutex);
  State& s = TheState();
  s.file.close();
  s.open_day.clear();
  s.folder = folder;
}

std::filesystem::path FileFolder() {
  std::lock_guard lock(TheState().mutex);
  return TheState().folder;
}

int AddListener(Listener listener) {
  std::lock_guard lock(TheState().mutex);
  int id = TheState().next_id++;
  TheState().listeners.emplace(id, std::move(listener));
  return id;
}

void RemoveListener(int id) {
  std::lock_guard lock(TheState().mutex);
  TheState().listeners.erase(id);
}

void SetStackProvider(StackProvider provider) {
  std::lock_guard lock(TheState().mutex);
  TheState().stack_provider = std::move(provider);
}

std::string CurrentStack() {
  StackProvider provider;
  {
    std::lock_guard lock(TheState().mutex);
    provider = TheState().stack_provider;
  }
  // Where scripts run, their frames are the stack that leads to the line; native frames would only
  // say which part of the engine called in (a native crash reports those on its own).
  if (provider) return provider();
  void* frames[32];
  int n = backtrace(frames, 32);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 1; symbols && i < n; ++i) {
    out += symbols[i];
    out += '\n';
  }
  std::free(symbols);
  return out;
}

Capture::Capture(bool quiet) : restore_stderr_(false) {
  if (quiet) {
    std::lock_guard lock(TheState().mutex);
    restore_stderr_ = TheState().stderr_enabled;
    TheState().stderr_enabled = false;
  }
  id_ = AddListener([this](Level level, std::string_view text) {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(text)});
  });
}

Capture::~Capture() {
  RemoveListener(id_);
  if (restore_stderr_) SetStderrEnabled(true);
}

std::vector<Capture::Line> Capture::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void Capture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

bool Capture::Contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_)
    if (l.text.find(text) != std::string::npos) return true;
  return false;
}

bool Capture::Contains(Level level, std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_)
    if (l.level == level && l.text.find(text) != std::string::npos) return true;
  return false;
}

size_t Capture::Count(std::string_view text) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& l : lines_)
    if (l.text.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace quen::log

namespace quen {

void AssertFail(std::string_view message) {
  std::string text = "Assert Failed! ";
  text += message;
  std::string stack = log::CurrentStack();
  log::Error(stack.empty() ? text : text + "\n" + stack);
  throw AssertionError(text);
}

}  // namespace quen
