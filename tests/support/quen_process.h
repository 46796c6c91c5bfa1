// `quen` as a user runs it, from tests: a whole run through the shell (RunQuen), or a running
// process whose standard input the test writes and whose output (standard output and error
// together) it reads as it comes (QuenProcess).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quen::test {

struct Result {
  int status;
  std::string output;
};

inline std::string QuenBinary() { return std::string(QUEN_BINARY_DIR) + "/quen"; }

// Runs quen to its end; one that has not ended within the limit is stopped (status 124), so a
// command that hangs fails its test instead of holding it to the test's timeout.
inline Result RunQuen(const std::string& args, int limit_seconds = 120) {
  std::string cmd = "timeout -k 5 " + std::to_string(limit_seconds) + " " + QuenBinary() + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int raw = pclose(p);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out};
}

class QuenProcess {
 public:
  explicit QuenProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> argv_text = {QuenBinary()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_fd_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start quen");
  }
  ~QuenProcess() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_fd_);
  }
  QuenProcess(const QuenProcess&) = delete;
  QuenProcess& operator=(const QuenProcess&) = delete;

  void Write(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = write(input_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Reads until `text` appears in the output at or after `from`, the output ends, or the time is
  // up; its position, or npos.
  size_t WaitFor(std::string_view text, std::chrono::milliseconds limit, size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t at = output_.find(text, from);
      if (at != std::string::npos) return at;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Read(static_cast<int>(left.count()))) return std::string::npos;
    }
  }
  // Reads everything to the end and returns the exit status (-1 when killed by a signal).
  int Wait() {
    while (Read(-1)) {
    }
    int raw = 0;
    waitpid(pid_, &raw, 0);
    waited_ = true;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  const std::string& output() const { return output_; }

 private:
  // False once the output has ended or nothing came within the time.
  bool Read(int timeout_ms) {
    pollfd p{output_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(output_fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_fd_ = -1;
  bool waited_ = false;
  std::string output_;
};

}  // namespace quen::test
