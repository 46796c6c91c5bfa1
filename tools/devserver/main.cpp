// `quen_devserver ARGS...`: the same as `quen devserver ARGS...`, for scripts and the peer suite.
#include <string>
#include <vector>

#include "tools/devserver/server.h"

int main(int argc, char** argv) {
  return quen::devserver::RunCommand(std::vector<std::string>(argv + 1, argv + argc));
}
