#pragma once
// One command of the tree: its texts, its options (declared on a CLI11 app) and its action.
#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvish::app {

struct Command {
  std::string name;  // "corvish" for the root
  std::string path;  // "corvish add"
  std::string short_help;
  std::string long_help;  // may be empty
  std::string version;    // root only
  std::unique_ptr<CLI::App> options;
  std::vector<std::string> required;     // long names that must appear
  bool help = false;                     // -h/--help was given
  bool show_version = false;             // -v/--version was given
  std::vector<std::string> positionals;  // accepted and ignored, unless `operand` names them
  // The one optional word a command takes besides its options ("HOST"), shown in its usage;
  // when it is given, `required` is not asked for. Empty: words are accepted and ignored.
  std::string operand;
  // Turns option texts into values after parsing (a duration, say); an error text or nothing.
  std::function<std::optional<std::string>()> finish;
  // Runs the command; the process exit status. Empty for the root.
  std::function<int()> action;
  std::vector<std::unique_ptr<Command>> children;  // sorted by name
};

// A command with the options every command has: -h/--help and the ignored positionals.
std::unique_ptr<Command> NewCommand(std::string name, std::string path, std::string short_help,
                                    std::string long_help);

// Declares a string option; its default is what `variable` holds when the option is absent.
CLI::Option* AddStringOption(Command& cmd, const std::string& names, std::string& variable,
                             std::string default_value, const std::string& help);
CLI::Option* AddBoolOption(Command& cmd, const std::string& names, bool& variable,
                           const std::string& help);

// The subcommands, each in its own file.
std::unique_ptr<Command> NewAddCommand();
std::unique_ptr<Command> NewConfigCommand();
std::unique_ptr<Command> NewConnectCommand();
std::unique_ptr<Command> NewListCommand();
std::unique_ptr<Command> NewRemoveCommand();
std::unique_ptr<Command> NewDoctorCommand();
std::unique_ptr<Command> NewForwardCommand();

}  // namespace corvish::app
