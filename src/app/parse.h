#pragma once
// Parsing one command's options, with the error texts the program prints.
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"

namespace corvish::app {

// Fills the command's option variables from `args`; an error text such as
// "unknown flag: --x" or "required flag(s) \"instance-id\" not set" when they are unusable.
// A requested help skips the required check (cmd.help is then set).
std::optional<std::string> ParseOptions(Command& cmd, std::vector<std::string> args);

// The boolean words accepted: 1 t T TRUE true True 0 f F FALSE false False.
std::optional<bool> ParseBoolWord(std::string_view s);

}  // namespace corvish::app
