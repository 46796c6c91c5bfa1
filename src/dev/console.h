// The run's Lua console (`--console`): Lua read from a file descriptor (standard input), run in
// the running shell's global environment between frames.
//
// Input is read without blocking, so frames go on while nothing arrives. Each line is tried first
// as an expression, whose values are printed, then as a statement; a statement left open
// ("function f()", "for i = 1, 3 do") takes the lines that follow until it is complete. Results go
// to standard output and the log; an error is logged with its Lua traceback and changes nothing
// but what the line itself did before it failed. Input that ends inside an unfinished block is
// reported and dropped.
#pragma once

#include <string>
#include <string_view>

namespace quen::dev {

class LuaConsole {
 public:
  // A block longer than this is dropped rather than held for ever.
  static constexpr size_t kMaxBlock = 1 << 20;

  explicit LuaConsole(int fd = 0) : fd_(fd) {}

  // Reads what has arrived and runs every complete chunk (call it between frames). False once the
  // input has ended.
  bool Poll();
  // Runs the complete lines of `text` as if they had been read (text after the last line end
  // waits for more). For callers that read input themselves.
  void Feed(std::string_view text);
  // The input has ended: an unfinished block is reported and dropped.
  void End();
  bool open() const { return open_; }

 private:
  void Line(std::string line);
  // Runs the function on the top of the stack and prints its results or its error.
  void RunLoaded();

  int fd_;
  bool open_ = true;
  std::string partial_line_;
  std::string block_;  // lines of a statement still open
  int block_lines_ = 0;
};

}  // namespace quen::dev
