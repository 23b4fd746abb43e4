// The subcommands of the kelvio tool.
#pragma once

#include <string>
#include <vector>

namespace kelvio {

// Runs the command line (without the program name); returns the exit status.
// Errors are thrown as exceptions with a one-line message.
int runCommand(const std::vector<std::string>& args);

} // namespace kelvio
