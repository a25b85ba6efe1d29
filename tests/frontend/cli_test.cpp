// The command tree as a user meets it: help, version, parser errors and exit statuses.
#include <gtest/gtest.h>

#include "tests/frontend/corvish_runner.h"

namespace corvish::frontend_test {
namespace {

// A command's help output is its long description followed by its usage block, as the cases below
// concatenate them.
const std::string kRootHelp =
    "corvish is CLI tool for proxypass when establishing \n"
    "ssh connection with orra instances.\n"
    "\n";
// -v is declared on the root only. That is why connect -v and add -v fail as unknown shorthand
// flags.
const std::string kRootUsage =
    "Usage:\n"
    "  corvish [command]\n"
    "\n"
    "Available Commands:\n"
    "  add         add a orra instance as host\n"
    "  config      create a configuration file and store credentials\n"
    "  connect     connect to the remote orra instance\n"
    "  doctor      explain step by step why a connection fails\n"
    "  forward     forward a local port to the remote orra instance\n"
    "  list        list the added orra instance hosts\n"
    "  remove      remove an added orra instance host\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for corvish\n"
    "  -v, --version   version for corvish\n"
    "\n"
    "Use \"corvish [command] --help\" for more information about a command.\n";
const std::string kAddHelp =
    "Add a orra instance as ssh target host. For example:\n"
    "\n"
    "  corvish add --instance-id=orra-example2121 --region-id=xx-north-1\n"
    "\n";
// The defaults shown here are the paths add expands against the home directory when an option is
// left out.
const std::string kAddUsage =
    "Usage:\n"
    "  corvish add [flags]\n"
    "\n"
    "Flags:\n"
    "  -c, --config-file string         credential config file path (default "
    "\"~/.corvishconfig\")\n"
    "  -h, --help                       help for add\n"
    "  -i, --instance-id string         instance id of orra instance\n"
    "  -p, --proxy-client-path string   path of corvish (default \"~/corvish\")\n"
    "  -r, --region-id string           region of orra instance\n"
    "  -s, --ssh-config string          ssh config file path (default \"~/.ssh/config\")\n";
const std::string kConfigHelp =
    "The command creates a configuration file and stores credentials,\n"
    "default file path is ~/.corvishconfig, if you specified other file,\n"
    "you should specify --config-file option to the file when you use other\n"
    "corvish commands.\n"
    "\n";
// config takes no option but --help.
const std::string kConfigUsage =
    "Usage:\n"
    "  corvish config [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for config\n";
const std::string kListHelp =
    "List the ssh hosts that corvish add wrote: the instance, region,\n"
    "credential config file and proxy client path of each, whether that\n"
    "client can run, and where the stanza is (files named by Include too).\n"
    "For example:\n"
    "\n"
    "  corvish list\n"
    "  corvish list --ssh-config=~/.ssh/config.d/orra\n"
    "\n";
// list has only the --ssh-config option of add; it takes no instance or region.
const std::string kListUsage =
    "Usage:\n"
    "  corvish list [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help                help for list\n"
    "  -s, --ssh-config string   ssh config file path (default \"~/.ssh/config\")\n";
const std::string kRemoveHelp =
    "Remove the ssh host stanza that corvish add wrote for an instance, with\n"
    "the blank line before it; the rest of the file stays as it is. A stanza\n"
    "changed by hand is left alone. HOST is the instance id that corvish add\n"
    "took, as corvish list shows it. For example:\n"
    "\n"
    "  corvish remove orra-example2121\n"
    "  corvish remove --instance-id=orra-example2121\n"
    "  corvish remove --instance-id=orra-example2121 --dry-run\n"
    "\n";
// HOST may stand in for -i. With neither given, the error names instance-id as not set.
const std::string kRemoveUsage =
    "Usage:\n"
    "  corvish remove [flags] [HOST]\n"
    "\n"
    "Flags:\n"
    "      --dry-run              print the lines that would be removed, change nothing\n"
    "  -h, --help                 help for remove\n"
    "  -i, --instance-id string   instance id of orra instance\n"
    "  -s, --ssh-config string    ssh config file path (default \"~/.ssh/config\")\n";
const std::string kConnectHelp = "connect to the remote orra instance\n\n";
// No option shows a default except --write_timeout. Its value must be a duration with a unit, so
// 10 is refused and 1m30s is accepted.
const std::string kConnectUsage =
    "Usage:\n"
    "  corvish connect [flags]\n"
    "\n"
    "Flags:\n"
    "  -c, --config-file string       credential config file path\n"
    "  -h, --help                     help for connect\n"
    "      --insecure-conn            Skip certificate validation\n"
    "  -i, --instance-id string       instance id of orra instance\n"
    "  -r, --region-id string         region of orra instance\n"
    "      --verbose                  Verbose.\n"
    "      --write_timeout duration   Write timeout (default 10s)\n";

// One run's expectations: its exit status and its exact standard output and error.
struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string out, err;
};

// All cases share one home, so a case that wrote files would change later ones. Every case here
// only reads.
void Expect(const Home& home, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string line;
    // Each argument gets a leading space, so "corvish" + line reads as the command line typed.
    for (const auto& a : c.args) line += " " + a;
    auto r = home.Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << "corvish" << line << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, c.out) << "corvish" << line;
    EXPECT_EQ(r.err, c.err) << "corvish" << line;
  }
}

TEST(Cli, HelpAndVersion) {
  Home home;
  // Help wins over -v, and also over options placed after a subcommand. A -h before add still
  // shows add's help.
  Expect(home, {
                   {{}, 0, kRootHelp + kRootUsage, ""},
                   {{"-h"}, 0, kRootHelp + kRootUsage, ""},
                   {{"--help"}, 0, kRootHelp + kRootUsage, ""},
                   {{"-v"}, 0, "corvish version 1.1.2\n", ""},
                   {{"--version"}, 0, "corvish version 1.1.2\n", ""},
                   {{"-h", "-v"}, 0, kRootHelp + kRootUsage, ""},
                   {{"add", "-h"}, 0, kAddHelp + kAddUsage, ""},
                   {{"add", "--help", "-i", "x"}, 0, kAddHelp + kAddUsage, ""},
                   {{"-h", "add"}, 0, kAddHelp + kAddUsage, ""},
                   {{"config", "--help"}, 0, kConfigHelp + kConfigUsage, ""},
                   // Help wins over the missing required options.
                   {{"connect", "-h"}, 0, kConnectHelp + kConnectUsage, ""},
                   {{"list", "-h"}, 0, kListHelp + kListUsage, ""},
                   {{"remove", "--help"}, 0, kRemoveHelp + kRemoveUsage, ""},
               });
}

TEST(Cli, ParserErrors) {
  Home home;
  // A parser error leaves standard output empty. Standard error gets the Error: line, then that
  // command's usage, then one blank line.
  auto usage_error = [](const std::string& text, const std::string& usage) {
    return "Error: " + text + "\n" + usage + "\n";
  };
  // The usage shown is that of the command being parsed. An unknown flag ahead of add is reported
  // against the root usage.
  Expect(
      home,
      {
          {{"connect"},
           1,
           "",
           usage_error(R"(required flag(s) "instance-id", "region-id" not set)", kConnectUsage)},
          {{"connect", "--region-id=x"},
           1,
           "",
           usage_error(R"(required flag(s) "instance-id" not set)", kConnectUsage)},
          {{"connect", "-i", "x"},
           1,
           "",
           usage_error(R"(required flag(s) "region-id" not set)", kConnectUsage)},
          {{"add"}, 1, "", usage_error(R"(required flag(s) "instance-id" not set)", kAddUsage)},
          {{"remove", "--dry-run"},
           1,
           "",
           usage_error(R"(required flag(s) "instance-id" not set)", kRemoveUsage)},
          {{"connect", "-v"},
           1,
           "",
           usage_error("unknown shorthand flag: 'v' in -v", kConnectUsage)},
          {{"add", "-v", "-i", "x"},
           1,
           "",
           usage_error("unknown shorthand flag: 'v' in -v", kAddUsage)},
          {{"add", "--nope=1", "-i", "x"}, 1, "", usage_error("unknown flag: --nope", kAddUsage)},
          {{"--nope"}, 1, "", usage_error("unknown flag: --nope", kRootUsage)},
          {{"--nope", "add"}, 1, "", usage_error("unknown flag: --nope", kRootUsage)},
          {{"add", "-i"}, 1, "", usage_error("flag needs an argument: 'i' in -i", kAddUsage)},
          {{"add", "--instance-id"},
           1,
           "",
           usage_error("flag needs an argument: --instance-id", kAddUsage)},
          {{"connect", "-i", "a", "-r", "b", "--write_timeout", "abc"},
           1,
           "",
           usage_error(
               R"(invalid argument "abc" for "--write_timeout" flag: invalid duration "abc")",
               kConnectUsage)},
          {{"connect", "-i", "a", "-r", "b", "--write_timeout=10"},
           1,
           "",
           usage_error(R"(invalid argument "10" for "--write_timeout" flag: invalid duration "10")",
                       kConnectUsage)},
          {{"connect", "-i", "a", "-r", "b", "--verbose=maybe"},
           1,
           "",
           usage_error(
               R"(invalid argument "maybe" for "--verbose" flag: invalid boolean value "maybe")",
               kConnectUsage)},
          // An unknown flag is reported before a missing one, and help does not hide it.
          {{"connect", "--bogus", "-h"},
           1,
           "",
           usage_error("unknown flag: --bogus", kConnectUsage)},
      });
}

TEST(Cli, UnknownCommand) {
  Home home;
  // Suggestions come only for close misspellings. con is close to both config and connect, so both
  // are listed. A -v ahead of an unknown command does not print the version.
  Expect(home, {
                   {{"foo"},
                    1,
                    "",
                    "Error: unknown command \"foo\" for \"corvish\"\n"
                    "Run 'corvish --help' for usage.\n"},
                   {{"conect", "-i", "x"},
                    1,
                    "",
                    "Error: unknown command \"conect\" for \"corvish\"\n\n"
                    "Did you mean this?\n\tconnect\n\n"
                    "Run 'corvish --help' for usage.\n"},
                   {{"con"},
                    1,
                    "",
                    "Error: unknown command \"con\" for \"corvish\"\n\n"
                    "Did you mean this?\n\tconfig\n\tconnect\n\n"
                    "Run 'corvish --help' for usage.\n"},
                   // An empty word names no command either.
                   {{""},
                    1,
                    "",
                    "Error: unknown command \"\" for \"corvish\"\n"
                    "Run 'corvish --help' for usage.\n"},
                   {{"-v", "foo"},
                    1,
                    "",
                    "Error: unknown command \"foo\" for \"corvish\"\n"
                    "Run 'corvish --help' for usage.\n"},
               });
}

// These forms pass the parser; the later failure is a fatal log line, never a parser error.
TEST(Cli, ConnectOptionsReachTheSession) {
  Home home;
  // Every accepted form of the options parses; the session then fails for want of a cloud.
  for (std::vector<std::string> args : {
           // Each form tests a different parser rule. "-ia" attaches a short value. "--region-id="
           // counts as given even though it is empty. Extra positional words are tolerated. "--"
           // ends the options, so -x is a positional word.
           std::vector<std::string>{"connect", "-i", "a", "-r", "b"},
           {"connect", "--instance-id=a", "--region-id=", "extra", "words"},
           {"connect", "-ia", "-r=b", "-c", "~/x", "--write_timeout", "1m30s", "--verbose",
            "--insecure-conn=true"},
           {"connect", "-i", "a", "-r", "b", "--", "-x"},
       }) {
    auto r = home.Run(args);
    EXPECT_EQ(r.exit_code, 1);
    // The absence of an Error: line shows the parser accepted the arguments. The level=fatal line
    // then comes from the session step.
    EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("level=fatal"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace corvish::frontend_test
