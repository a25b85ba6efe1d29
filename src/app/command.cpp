/*
 * Builds the Command objects of the tree and declares their options on the CLI11 app that each one
 * owns. NewCommand gives every command the same parser settings, its help flag and a catch-all
 * positional. The two Add functions bind an option to a variable of the caller, which must outlive
 * parsing, and write the default into it first.
 */
#include "app/command.h"

namespace corvish::app {

std::unique_ptr<Command> NewCommand(std::string name, std::string path, std::string short_help,
                                    std::string long_help) {
  auto cmd = std::make_unique<Command>();
  cmd->name = std::move(name);
  cmd->path = std::move(path);
  cmd->short_help = std::move(short_help);
  cmd->long_help = std::move(long_help);
  cmd->options = std::make_unique<CLI::App>();
  CLI::App& app = *cmd->options;
  app.set_help_flag();  // help is ours: its text and layout are fixed
  app.allow_extras();   // unknown options are reported by the dispatcher, in its words
  // With TakeLast an option given twice keeps its last value: "-i a -i b" leaves "b".
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("-h,--help", cmd->help, "help for " + cmd->name);
  // Every word that is not an option lands in positionals.
  app.add_option("args", cmd->positionals);
  return cmd;
}

CLI::Option* AddStringOption(Command& cmd, const std::string& names, std::string& variable,
                             std::string default_value, const std::string& help) {
  // Set before parsing, because CLI11 writes the variable only when the option appears, so an
  // absent option leaves this default.
  variable = default_value;
  return cmd.options->add_option(names, variable, help)
      ->type_name("string")
      ->default_str(std::move(default_value));
}

CLI::Option* AddBoolOption(Command& cmd, const std::string& names, bool& variable,
                           const std::string& help) {
  // A flag that is absent leaves false, even when the variable held true from an earlier command.
  variable = false;
  return cmd.options->add_flag(names, variable, help);
}

}  // namespace corvish::app
