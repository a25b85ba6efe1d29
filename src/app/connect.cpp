// The `connect` command: the ssh ProxyCommand that carries the session over a websocket.
#include "app/connect.h"

#include <fmt/format.h>

#include "app/command.h"
#include "app/options.h"
#include "common/text.h"

namespace corvish::app {

std::unique_ptr<Command> NewConnectCommand() {
  auto cmd = NewCommand("connect", "corvish connect", "connect to the remote orra instance", "");
  AddStringOption(*cmd, "-i,--instance-id", instanceId, "", "instance id of orra instance");
  AddStringOption(*cmd, "-r,--region-id", regionId, "", "region of orra instance");
  AddStringOption(*cmd, "-c,--config-file", configFilePath, "", "credential config file path");
  // Static because the option keeps a reference to it; parsing fills it after this function
  // returns, and finish reads it later.
  static std::string write_timeout_text;
  AddStringOption(*cmd, "--write_timeout", write_timeout_text, "10s", "Write timeout")
      ->type_name("duration");
  AddBoolOption(*cmd, "--verbose", verbose, "Verbose.");
  AddBoolOption(*cmd, "--insecure-conn", insecure, "Skip certificate validation");
  // Both must appear even though the options have empty defaults; an empty value would reach run
  // otherwise.
  cmd->required = {"instance-id", "region-id"};
  // Runs after parsing: the default "10s" becomes writeTimeout. On a bad text the message is
  // returned and writeTimeout is not touched.
  cmd->finish = []() -> std::optional<std::string> {
    auto parsed = text::ParseDuration(write_timeout_text);
    if (!parsed) {
      return fmt::format("invalid argument {} for \"--write_timeout\" flag: invalid duration {}",
                         text::Quote(write_timeout_text), text::Quote(write_timeout_text));
    }
    writeTimeout = *parsed;
    return std::nullopt;
  };
  cmd->action = [] {
    run();
    // run ends the process on success and on fatal errors, so status 1 only covers a return.
    return 1;  // the session ends the process itself; getting here is a failure too
  };
  return cmd;
}

}  // namespace corvish::app
