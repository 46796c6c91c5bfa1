#include "main/commands.h"

namespace quen::cli {

std::map<std::string, Command>& Registry() {
  static std::map<std::string, Command> commands;
  return commands;
}

void AddCommand(Command command) {
  std::string name = command.name;
  Registry()[name] = std::move(command);
}

const std::map<std::string, Command>& Commands() { return Registry(); }

}  // namespace quen::cli
