// What every command of `quen` shares on its command line, so that they all behave alike:
//  - `--help` prints the command's options to standard output and the command exits 0;
//  - a bad argument is one line on standard error, "quen NAME: --option: what is allowed, not what
//    was given", and the command exits 2 (kBadArguments);
//  - ranges are stated in plain numbers (no option is bounded by the limits of its C++ type).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace quen::command_line {

inline constexpr int kBadArguments = 2;
inline constexpr int kGoOn = -1;

// Parses a command's own arguments (in order, without the program and command names).
// Returns kGoOn, 0 after printing help, or kBadArguments after printing the one-line error.
int Parse(CLI::App& app, const std::vector<std::string>& args);

// The one line for an error found after parsing (a value no validator could judge alone).
int BadArgument(const CLI::App& app, const std::string& message);

// A whole number from lo to hi.
CLI::Validator WholeNumber(int64_t lo, int64_t hi);
// A number from lo to hi; with above_lo, greater than lo (lo itself refused).
CLI::Validator Number(double lo, double hi, bool above_lo = false);
// A TCP port: 1 to 65535, or 0 too when the system may pick one.
CLI::Validator Port(bool zero_picks_one);
// An existing file / folder.
CLI::Validator ExistingFile();
CLI::Validator ExistingFolder();

}  // namespace quen::command_line
