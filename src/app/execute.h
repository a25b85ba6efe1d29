#pragma once
// The entry of the program: builds the command tree, parses the arguments, runs one command.
#include <string>
#include <vector>

namespace corvish::app {

// `args` without the program name; the process exit status (0 or 1).
int Execute(const std::vector<std::string>& args);

}  // namespace corvish::app
