#pragma once
// The help and usage texts of a command.
#include <string>

#include "app/command.h"

namespace corvish::app {

// "Usage:" with the command lines, "Available Commands:", "Flags:" and, for a command with
// subcommands, the closing hint; ends with one line feed.
std::string UsageText(const Command& cmd);

// The long help (or the short one) without trailing white space, a blank line, the usage.
std::string HelpText(const Command& cmd);

}  // namespace corvish::app
