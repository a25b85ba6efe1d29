// The `config` command: asks for the credentials and stores them.
#include <cstdio>

#include "app/command.h"
#include "app/credential_dialog.h"
#include "app/platform.h"

namespace corvish::app {

std::unique_ptr<Command> NewConfigCommand() {
  auto cmd =
      NewCommand("config", "corvish config", "create a configuration file and store credentials",
                 "The command creates a configuration file and stores credentials,\n"
                 "default file path is ~/.corvishconfig, if you specified other file,\n"
                 "you should specify --config-file option to the file when you use other\n"
                 "corvish commands. \n");
  cmd->action = [] {
    KeepMemoryPrivate();  // before the secret is typed
    if (auto done = setCredentialConfig(); !done) {
      std::printf("%s\n", done.error().Text().c_str());
      std::fflush(stdout);
      return 1;
    }
    return 0;
  };
  return cmd;
}

}  // namespace corvish::app
