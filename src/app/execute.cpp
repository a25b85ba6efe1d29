/*
 * Builds the root command with its subcommands sorted by name, finds the subcommand word among the
 * arguments, removes it, and parses what is left as that command's options. It then prints help or
 * the version, or runs the command's action. An unknown command word is an error that suggests
 * close names, found by edit distance or prefix. A launch from a graphical shell prints a notice
 * and fails after a pause.
 */
#include "app/execute.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/command.h"
#include "app/help.h"
#include "app/parse.h"
#include "app/platform.h"
#include "common/text.h"
#include "common/version.h"

namespace corvish::app {
namespace {

constexpr const char* kVersion = kCorvishVersion;

std::unique_ptr<Command> NewRootCommand() {
  auto root = NewCommand("corvish", "corvish", "A proxypass tool",
                         "corvish is CLI tool for proxypass when establishing \n"
                         "ssh connection with orra instances.");
  root->version = kVersion;
  root->options->add_flag("-v,--version", root->show_version, "version for corvish");
  root->children.push_back(NewAddCommand());
  root->children.push_back(NewConfigCommand());
  root->children.push_back(NewConnectCommand());
  root->children.push_back(NewListCommand());
  root->children.push_back(NewRemoveCommand());
  root->children.push_back(NewDoctorCommand());
  root->children.push_back(NewForwardCommand());
  // Sorted so that suggestions for a mistyped command come out in name order.
  std::sort(root->children.begin(), root->children.end(),
            [](const auto& a, const auto& b) { return a->name < b->name; });
  return root;
}

// Where the subcommand word is: the first argument that is neither an option nor the value of
// one. The root's own options take no value, so an unknown "--x" or "-x" is taken to have one.
std::optional<size_t> CommandWord(const Command& root, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // After "--" no word is taken as a command, so the root command gets every argument.
    if (s == "--") return std::nullopt;
    bool takes_next = false;
    // A "--name=value" argument carries its own value, so only a bare long option can take the
    // next one. For ["--config", "x", "list"], "--config" is not a root option, "x" is skipped as
    // its value, and index 2 is returned.
    if (s.starts_with("--") && s.find('=') == std::string::npos) {
      takes_next = root.options->get_option_no_throw(s) == nullptr;
    } else if (s.size() == 2 && s[0] == '-' && s[1] != '-') {
      takes_next = root.options->get_option_no_throw(s) == nullptr;
    } else if (s.empty() || s[0] != '-') {
      return i;  // an empty word too: it names no command
    }
    if (takes_next) {
      // An unknown option as the last argument has no value to skip, so there is no command word.
      if (i + 1 >= args.size()) return std::nullopt;
      ++i;
    }
  }
  return std::nullopt;
}

// Levenshtein distance kept in one row: row[j] holds the distance from a's first i bytes to b's
// first j, and diag keeps the previous row's row[j-1]. For example, "lsit" against "list" gives 2,
// two substitutions.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string Suggestions(const Command& root, const std::string& typed) {
  // Lowered so that the case typed does not count against the names.
  std::string lowered = text::ToLower(typed);
  std::string out;
  if (lowered.empty()) return out;  // every name starts with ""
  for (const auto& child : root.children) {
    // "con" is three edits from both "config" and "connect", yet both are suggested because they
    // start with it.
    if (EditDistance(lowered, child->name) <= 2 || child->name.starts_with(lowered)) {
      out += "\t" + child->name + "\n";
    }
  }
  // Empty when nothing is close, so the error line ends right after the command name.
  return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
}

void Print(std::FILE* to, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), to);
  // Flushed at once so that the text is out before the sleep or the return that follows.
  std::fflush(to);
}

}  // namespace

int Execute(const std::vector<std::string>& args) {
  if (StartedFromGraphicalShell()) {
    Print(stderr,
          "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
    // The pause leaves five seconds to read the notice before returning 1.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 1;
  }
  std::unique_ptr<Command> root = NewRootCommand();

  Command* cmd = root.get();
  std::vector<std::string> rest = args;
  // With no command word the root parses every argument, so "--version" and "--help" reach it.
  if (auto word = CommandWord(*root, args)) {
    auto child = std::find_if(root->children.begin(), root->children.end(),
                              [&](const auto& c) { return c->name == args[*word]; });
    if (child == root->children.end()) {
      Print(stderr, fmt::format("Error: unknown command {} for {}{}\n", text::Quote(args[*word]),
                                text::Quote(root->path), Suggestions(*root, args[*word])));
      Print(stderr, fmt::format("Run '{} --help' for usage.\n", root->path));
      return 1;
    }
    cmd = child->get();
    // The word is removed so that the child parses only its own options and operands, in their
    // order.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(*word));
  }

  if (auto error = ParseOptions(*cmd, rest)) {
    Print(stderr, "Error: " + *error + "\n");
    Print(stderr, UsageText(*cmd) + "\n");
    return 1;
  }
  // Help is shown when asked for or when the command has no action, such as the root alone. The
  // version is shown only when asked for without help, so "--help --version" prints help.
  if (cmd->help || !cmd->action) {
    if (cmd->show_version && !cmd->help) {
      Print(stdout, fmt::format("{} version {}\n", cmd->name, cmd->version));
      return 0;
    }
    Print(stdout, HelpText(*cmd));
    return 0;
  }
  // The action's return becomes the exit status.
  return cmd->action();
}

}  // namespace corvish::app
