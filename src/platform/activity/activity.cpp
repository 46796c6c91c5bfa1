#include "platform/activity/activity.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/base/log.h"
#include "platform/core/runtime.h"

extern char** environ;

namespace quen::platform {

namespace fs = std::filesystem;

std::optional<fs::path> XdgUserDir(const std::string& name) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string program = "xdg-user-dir";
  char* argv[] = {program.data(), const_cast<char*>(name.c_str()), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "xdg-user-dir", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  std::string out;
  if (spawned == 0) {
    char buffer[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 && out.size() < 4096) out.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty() || out.front() != '/') return std::nullopt;
  // Without a configured folder xdg-user-dir answers the home folder itself.
  const char* home = std::getenv("HOME");
  std::error_code ec;
  if (home && fs::equivalent(out, home, ec)) return std::nullopt;
  return fs::path(out);
}

MainActivity& MainActivity::Current() { return engine::Runtime::Current().Service<MainActivity>(); }

std::optional<fs::path> MainActivity::PicturesFolder() {
  return picturesFolder ? picturesFolder() : XdgUserDir("PICTURES");
}

void MainActivity::savePng(const std::string& fullPath, const std::string& fileName) {
  auto folder = PicturesFolder();
  if (!folder) {
    log::Infof("savePng: no pictures folder; {} stays in the data folder", fullPath);
    return;
  }
  std::error_code ec;
  fs::create_directories(*folder, ec);
  fs::path target = *folder / fs::path(fileName).filename();
  fs::path temp = target;
  temp += ".part";
  fs::copy_file(fullPath, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, target, ec);
  if (ec) {
    std::string why = ec.message();
    fs::remove(temp, ec);
    throw std::runtime_error(fmt::format("savePng: cannot copy {} to {}: {}", fullPath, target.string(), why));
  }
  log::Infof("savePng: {} is in the pictures folder as {}", fileName, target.string());
}

}  // namespace quen::platform
