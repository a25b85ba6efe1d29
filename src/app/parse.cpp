/*
 * Parses one command's arguments with CLI11 and turns its failures into the program's own error
 * texts. Prepare first rewrites the "name=value" forms. ParseOptions then hands the result to
 * CLI11 and looks through the leftovers for unknown options. After that it runs the command's
 * finish hook, the operand count check and the required-flag check, in that order.
 */
#include "app/parse.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.h"

namespace corvish::app {
namespace {

// The option of `app` named by a long ("--name") or short ("-n") form; null when unknown.
const CLI::Option* Find(const CLI::App& app, const std::string& form) {
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->check_name(form)) return opt;
  }
  return nullptr;
}

// An option takes a value when CLI11 expects at least one; flags and unknown names (null) do not.
bool TakesValue(const CLI::Option* opt) { return opt != nullptr && opt->get_expected_min() > 0; }

// What to say about the first unknown option among CLI11's leftovers, if any.
std::optional<std::string> UnknownOption(const std::vector<std::string>& leftovers) {
  for (const std::string& arg : leftovers) {
    // "--", single characters and words that do not start with a dash are skipped, so leftover
    // positionals are not errors here.
    if (arg == "--" || arg.size() < 2 || arg[0] != '-') continue;
    if (arg[1] == '-') {
      // The flag's name ends at '=' when there is one: "--colour=red" gives "unknown flag:
      // --colour".
      return "unknown flag: --" + arg.substr(2, arg.find('=') == std::string::npos
                                                    ? std::string::npos
                                                    : arg.find('=') - 2);
    }
    // For a short form only the first letter is named: "-xv" gives "unknown shorthand flag: 'x' in
    // -xv".
    return fmt::format("unknown shorthand flag: '{}' in {}", arg[1], arg);
  }
  return std::nullopt;
}

struct Prepared {
  std::vector<std::string> args;
  std::optional<std::string> error;
};

// Brings the forms CLI11 reads differently into the separate form: "--name=" keeps its empty
// value, "-n=value" means value; a boolean given as "--flag=word" must be a boolean word.
Prepared Prepare(const CLI::App& app, const std::vector<std::string>& args) {
  Prepared out;
  bool options_done = false;
  for (const std::string& arg : args) {
    // After "--" every argument passes through untouched, as do single characters and words that
    // do not start with a dash.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      out.args.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      out.args.push_back(arg);
      continue;
    }
    size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      out.args.push_back(arg);
      continue;
    }
    bool long_form = arg[1] == '-';
    if (!long_form && eq != 2) {  // "-abc=x": CLI11 reads the letters one by one
      out.args.push_back(arg);
      continue;
    }
    std::string name = arg.substr(0, eq);
    std::string value = arg.substr(eq + 1);
    const CLI::Option* opt = Find(app, name);
    // "--region-id=" becomes "--region-id" and "", so the empty value survives; "-r=x" becomes
    // "-r" and "x".
    if (TakesValue(opt)) {
      out.args.push_back(name);
      out.args.push_back(value);
    } else if (opt != nullptr) {
      auto flag = ParseBoolWord(value);
      if (!flag) {
        out.error = fmt::format("invalid argument {} for {} flag: invalid boolean value {}",
                                text::Quote(value), text::Quote(name), text::Quote(value));
        return out;
      }
      // A boolean is rewritten with a canonical word, so "--verbose=T" reaches CLI11 as
      // "--verbose=true".
      out.args.push_back(name + "=" + (*flag ? "true" : "false"));
    } else {
      // Unknown names pass through for CLI11 to leave over and for UnknownOption to report.
      out.args.push_back(arg);
    }
  }
  return out;
}

std::string NeedsArgument(const std::string& last_arg) {
  if (last_arg.starts_with("--")) return "flag needs an argument: " + last_arg;
  return fmt::format("flag needs an argument: '{}' in {}", last_arg.substr(1, 1), last_arg);
}

}  // namespace

std::optional<bool> ParseBoolWord(std::string_view s) {
  // Only these twelve exact spellings count; "yes" or "TrUe" give nullopt.
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == no) return false;
  }
  return std::nullopt;
}

std::optional<std::string> ParseOptions(Command& cmd, std::vector<std::string> args) {
  CLI::App& app = *cmd.options;
  Prepared prepared = Prepare(app, args);
  if (prepared.error) return prepared.error;
  // CLI11's vector overload of parse reads its arguments from the back, so they are passed in
  // reverse order.
  std::vector<std::string> reversed(prepared.args.rbegin(), prepared.args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch&) {
    // Only the last argument can lack its value: every other one takes the next as value.
    if (auto unknown = UnknownOption(app.remaining())) return unknown;
    return NeedsArgument(prepared.args.back());
  } catch (const CLI::ParseError& e) {
    // For any other parse error, an unknown option still takes precedence over CLI11's own
    // message.
    if (auto unknown = UnknownOption(app.remaining())) return unknown;
    return std::string(e.what());
  }
  if (auto unknown = UnknownOption(app.remaining())) return unknown;
  if (cmd.finish) {
    if (auto error = cmd.finish()) return error;
  }
  // Help and version requests end here, without the operand or required-flag checks.
  if (cmd.help || cmd.show_version) return std::nullopt;

  if (!cmd.operand.empty() && cmd.positionals.size() > 1) {
    return fmt::format("accepts at most 1 arg(s), received {}", cmd.positionals.size());
  }
  // A command with an operand that received one is finished here, so the operand stands in for the
  // required flags.
  if (!cmd.operand.empty() && !cmd.positionals.empty()) return std::nullopt;
  std::vector<std::string> missing;
  for (const std::string& name : cmd.required) {
    if (app.count("--" + name) == 0) missing.push_back(name);
  }
  // Sorted so the message names the flags alphabetically, such as "required flag(s)
  // \"instance-id\", \"region-id\" not set".
  std::sort(missing.begin(), missing.end());
  if (!missing.empty()) {
    return fmt::format("required flag(s) \"{}\" not set", fmt::join(missing, "\", \""));
  }
  return std::nullopt;
}

}  // namespace corvish::app
