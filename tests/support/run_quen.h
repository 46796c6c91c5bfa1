// Runs the built `quen` executable as a user would, and keeps its exit status and output.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace quen::test {

struct QuenResult {
  int status;
  std::string output;  // standard output and standard error together
};

inline QuenResult RunQuen(const std::string& args) {
  std::string cmd = std::string(QUEN_BINARY_DIR) + "/quen " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int raw = pclose(p);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out};
}

}  // namespace quen::test
