// What native code does with an exception it does not pass on: a behaviour's moment, a task, a
// callback the engine raises. The failure is logged with where it happened, and the script errors
// among such failures are counted for the run, so that a command can end on the first one
// (`quen run` and `quen exec` do, unless told to keep going).
//
// A script error caught by a script (pcall) never gets here: only what reaches native code that
// swallows it does.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/script_stack.h"

namespace quen::engine {

class UncaughtErrors {
 public:
  // Logs "{where} failed: {what}" at error level. A ScriptError is counted in the current run and
  // its listener hears it. Works without a current run (logged only).
  static void Report(std::string_view where, const std::exception& e);
  // For a caller that logs the failure in words of its own (`line`): counts it when it is a
  // ScriptError.
  static void Note(const std::exception& e, std::string_view line);
  // For catch (...): an exception that is no std::exception.
  static void ReportUnknown(std::string_view where);
  // Runs f; what it throws is reported under where() (made only then).
  template <class Where, class F>
  static void Guard(Where&& where, F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      Report(where(), e);
    } catch (...) {
      ReportUnknown(where());
    }
  }

  int64_t count() const { return count_; }
  // The first script error of the run, as logged.
  const std::string& first() const { return first_; }
  // Heard once per script error, after it is logged.
  std::function<void(const ScriptError&)> listener;

 private:
  int64_t count_ = 0;
  std::string first_;
};

}  // namespace quen::engine
