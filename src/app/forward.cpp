// The `forward` command: its options and their checks.
#include "app/forward.h"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdio>

#include "app/command.h"
#include "app/host_alias.h"
#include "app/options.h"
#include "app/platform.h"
#include "common/logger.h"
#include "common/text.h"
#include "local/credential_config.h"
#include "local/home_dir.h"

namespace corvish::app {
namespace {

// A whole decimal number within [low, high].
std::optional<std::uint64_t> ParseCount(const std::string& s, std::uint64_t low,
                                        std::uint64_t high) {
  std::uint64_t value = 0;
  // from_chars reads digits only, with no sign or space, and reports an error on a number too
  // large for 64 bits.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end must reach the string's end, so "22x" fails. ParseCount("65536", 0, 65535) fails on
  // the upper bound.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::string InvalidArgument(const std::string& value, const std::string& flag,
                            const std::string& why) {
  // The value passes through text::Quote. For example, port text "abc" gives a message ending in
  // "a port is 0 to 65535".
  return fmt::format("invalid argument {} for \"{}\" flag: {}", text::Quote(value), flag, why);
}

// The instance, region and credential file: the options, then HOST's stanza (said on the
// standard error), then the credential file's region. A failure is fatal.
void ChooseTarget(const std::vector<std::string>& hosts) {
  // Only the first operand is looked up as HOST.
  if (!hosts.empty()) {
    auto used = UseHostStanza(local::ExpandDir(sshConfigPath), hosts.front());
    // Control bytes in the error or stanza text are escaped before it is printed.
    if (!used) log::Fatal(text::Shown(used.error().Text(), text::Escaping::kControlBytes));
    // The stanza's text goes to the standard error, which leaves the standard output for the
    // listening line and the ssh command.
    std::fprintf(stderr, "%s\n", text::Shown(*used, text::Escaping::kControlBytes).c_str());
    std::fflush(stderr);
  }
  // A region from the option or the stanza wins; the credential file is read only when neither
  // gave one.
  if (regionId.empty()) {
    KeepMemoryPrivate();  // the file holds the secret too
    // Named once, so that the default file's home line is printed once.
    if (configFilePath.empty()) configFilePath = local::GetDefaultConfigFilePath();
    // A file with no region leaves regionId empty, which is fatal just below.
    regionId = local::GetCredentialCfg(configFilePath).RegionId;
    if (regionId.empty()) {
      log::Fatal(
          "no region: give --region-id, or store the region in the credential file with "
          "\"corvish config\"");
    }
  }
}

}  // namespace

std::unique_ptr<Command> NewForwardCommand() {
  // Static because the option bindings and the finish and action lambdas refer to these after the
  // call returns. A second call would share the same objects.
  static ForwardSettings settings;
  static std::string port_text, max_text;
  auto cmd =
      NewCommand("forward", "corvish forward", "forward a local port to the remote orra instance",
                 "Listens on a local port; every connection to it is a tunnel of its own\n"
                 "to the instance's SSH port, for clients that cannot run a ProxyCommand.\n"
                 "On Linux only connections of the user running it are served.\n\n"
                 "HOST is a host that corvish add wrote: its stanza gives the instance, region\n"
                 "and credential file, unless options say otherwise. Without a region from\n"
                 "either, the credential file's region is used. Once listening, it prints the\n"
                 "ssh command that reaches the instance through it. For example:\n\n"
                 "  corvish forward orra-example2121 --local-port=2222\n"
                 "  corvish forward --instance-id=orra-example2121 --region-id=xx-north-1\n");
  AddStringOption(*cmd, "-i,--instance-id", instanceId, "", "instance id of orra instance");
  AddStringOption(*cmd, "-r,--region-id", regionId, "", "region of orra instance");
  AddStringOption(*cmd, "-c,--config-file", configFilePath, "", "credential config file path");
  AddStringOption(*cmd, "-s,--ssh-config", sshConfigPath, "~/.ssh/config",
                  "ssh config file path, where HOST is looked up");
  // The port and the connection limit are read as text and checked in finish, so that an error can
  // name the allowed range.
  AddStringOption(*cmd, "-p,--local-port", port_text, "0",
                  "local port to listen on (0: any free port)")
      ->type_name("int");
  AddStringOption(*cmd, "--bind", settings.bind, "127.0.0.1", "local address to listen on");
  AddStringOption(*cmd, "--max-connections", max_text, "64",
                  "most connections at once; one more is refused")
      ->type_name("int");
  AddBoolOption(*cmd, "--allow-other-users", settings.allow_other_users,
                "also serve other users and other machines (Linux serves only yours)");
  AddBoolOption(*cmd, "--verbose", verbose, "Verbose.");
  AddBoolOption(*cmd, "--insecure-conn", insecure, "Skip certificate validation");
  cmd->operand = "HOST";
  cmd->required = {"instance-id"};
  // Returns an error text or nothing. Each setting is stored only after its check passes; for
  // example, "--max-connections=0" fails the lower bound of 1.
  cmd->finish = []() -> std::optional<std::string> {
    auto port = ParseCount(port_text, 0, 65535);
    if (!port) return InvalidArgument(port_text, "--local-port", "a port is 0 to 65535");
    settings.port = static_cast<std::uint16_t>(*port);
    auto max = ParseCount(max_text, 1, 10000);
    if (!max) return InvalidArgument(max_text, "--max-connections", "a count from 1 to 10000");
    settings.max_connections = static_cast<std::size_t>(*max);
    boost::system::error_code ec;
    // make_address takes a literal IPv4 or IPv6 address and resolves no names, so "localhost" is
    // refused. The error_code form reports failure without throwing.
    boost::asio::ip::make_address(settings.bind, ec);
    if (ec) return InvalidArgument(settings.bind, "--bind", "not an IP address");
    return std::nullopt;
  };
  // The captured pointer stays valid as long as the command object owned by the caller. The
  // positionals are read when the action runs, after parsing.
  cmd->action = [self = cmd.get()] {
    ChooseTarget(self->positionals);
    RunForward(settings);
    // RunForward never returns, so this value is never used; it only gives the lambda the int
    // result an action needs.
    return 1;  // RunForward ends the process itself
  };
  return cmd;
}

}  // namespace corvish::app
