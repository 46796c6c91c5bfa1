// The subcommands of `quen`, each a function of its own arguments (without the subcommand word).
#pragma once

#include <string>
#include <vector>

namespace quen::cli {

using Args = std::vector<std::string>;

int ExecCommand(const Args& args);

// The first scene of `quen exec`: the managers the subsystems put there (none until they exist).
void BuildDefaultScene();

}  // namespace quen::cli
