/*
 * Builds the help and usage text of a command from its Command record and its CLI11 option set.
 * UsageText puts together the usage lines, a table of subcommands and the flag table that
 * FlagUsages renders. HelpText puts the trimmed long or short help in front of that. Each table
 * pads its first column to its widest entry, so one long flag or subcommand name widens the whole
 * column.
 */
#include "app/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace corvish::app {
namespace {

// Strips trailing white space so that sections join with exactly the blank lines the callers add;
// the cast keeps isspace defined for bytes above 127.
std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

struct FlagLine {
  std::string name, left, right;
};

// "  -s, --long type" then, in one column for all flags, the help and a non-zero default.
std::string FlagUsages(const CLI::App& app) {
  std::vector<FlagLine> lines;
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_lnames().empty()) continue;  // the ignored positionals
    const std::string& name = opt->get_lnames().front();
    FlagLine line{name, "", opt->get_description()};
    line.left = opt->get_snames().empty()
                    ? fmt::format("      --{}", name)
                    : fmt::format("  -{}, --{}", opt->get_snames().front(), name);
    const std::string type = opt->get_type_name();
    if (!type.empty()) line.left += " " + type;
    const std::string def = opt->get_default_str();
    // Only string and duration options show a default: a string default is quoted, and a zero
    // duration "0s" counts as having no default.
    if (type == "string" && !def.empty()) line.right += " (default " + text::Quote(def) + ")";
    if (type == "duration" && def != "0s") line.right += " (default " + def + ")";
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end(),
            [](const FlagLine& a, const FlagLine& b) { return a.name < b.name; });
  size_t width = 0;
  // The column width is the longest left part, so every help text starts at the same column, three
  // spaces after it.
  for (const auto& line : lines) width = std::max(width, line.left.size());
  std::string out;
  for (const auto& line : lines) {
    out += fmt::format("{:<{}}   {}\n", line.left, width, line.right);
  }
  return out;
}

}  // namespace

std::string UsageText(const Command& cmd) {
  std::string out = "Usage:";
  if (cmd.action) out += fmt::format("\n  {} [flags]", cmd.path);
  if (cmd.action && !cmd.operand.empty()) out += fmt::format(" [{}]", cmd.operand);
  if (!cmd.children.empty()) out += fmt::format("\n  {} [command]", cmd.path);
  if (!cmd.children.empty()) {
    out += "\n\nAvailable Commands:";
    // The name column is at least 11 wide even when every subcommand name is shorter.
    size_t width = 11;
    for (const auto& child : cmd.children) width = std::max(width, child->name.size());
    for (const auto& child : cmd.children) {
      out += fmt::format("\n  {:<{}} {}", child->name, width, child->short_help);
    }
  }
  // FlagUsages ends each line with a line feed; trimming the last one lets the fixed "\n" pieces
  // below decide the spacing.
  out += "\n\nFlags:\n" + TrimRight(FlagUsages(*cmd.options));
  if (!cmd.children.empty()) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                       cmd.path);
  }
  out += "\n";
  return out;
}

std::string HelpText(const Command& cmd) {
  std::string about = TrimRight(cmd.long_help.empty() ? cmd.short_help : cmd.long_help);
  std::string out;
  if (!about.empty()) out = about + "\n\n";
  return out + UsageText(cmd);
}

}  // namespace corvish::app
