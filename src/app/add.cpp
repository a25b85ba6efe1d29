// The `add` command: registers an instance as an ssh host.
#include <cstdio>

#include "app/command.h"
#include "app/options.h"
#include "app/proxy_config.h"

namespace corvish::app {

std::unique_ptr<Command> NewAddCommand() {
  auto cmd = NewCommand("add", "corvish add", "add a orra instance as host",
                        "Add a orra instance as ssh target host. For example:\n\n"
                        "  corvish add --instance-id=orra-example2121 --region-id=xx-north-1\n");
  AddStringOption(*cmd, "-i,--instance-id", instanceId, "", "instance id of orra instance");
  AddStringOption(*cmd, "-r,--region-id", regionId, "", "region of orra instance");
  AddStringOption(*cmd, "-s,--ssh-config", sshConfigPath, "~/.ssh/config", "ssh config file path");
  AddStringOption(*cmd, "-p,--proxy-client-path", clientPath, "~/corvish", "path of corvish");
  AddStringOption(*cmd, "-c,--config-file", configFile, "~/.corvishconfig",
                  "credential config file path");
  cmd->required = {"instance-id"};
  cmd->action = [] {
    if (auto done = genProxyConfig(); !done) {
      std::printf("Generate proxy config failed: %s \n", done.error().Text().c_str());
      std::fflush(stdout);
      return 1;
    }
    std::printf("Host %s is added.\n", instanceId.c_str());
    std::fflush(stdout);
    return 0;
  };
  return cmd;
}

}  // namespace corvish::app
