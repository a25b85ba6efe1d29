/*
 * Runs the dialogue of `config`: each prompt is printed and flushed, then its answer is read from
 * standard input into the option variables. ReadWord takes only one line per answer, so answers
 * piped one per line each reach their own prompt. The token is read last with ReadLongTextLine,
 * whose read-ahead drops anything after it. The secret and the token are read while input is
 * hidden.
 */
#include "app/credential_dialog.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "app/console_input.h"
#include "app/options.h"
#include "app/terminal.h"
#include "local/credential_config.h"
#include "local/home_dir.h"

namespace corvish::app {
namespace {

void Say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed so that the prompt is visible before the blocking read that follows it.
  std::fflush(stdout);
}

}  // namespace

Status setCredentialConfig() {
  Say("The command creates a configuration file and stores credentials.");
  Say("Please enter the config file name,the file name can include path(default "
      "~/.corvishconfig, carriage return will use the default file. If you specified this "
      "option to other file, you should specify --config-file option to the file when you use "
      "other corvish commands)");
  configFilePath = ReadWord(STDIN_FILENO);
  // An empty answer (a bare line or the end of input) picks the default file.
  if (!configFilePath.empty()) {
    configFilePath = local::ExpandDir(configFilePath);
  } else {
    Say("No config file entered, will use the default config file ~/.corvishconfig");
    configFilePath = local::GetDefaultConfigFilePath();
  }

  Say("Please enter regionId:");
  regionId = ReadWord(STDIN_FILENO);
  Say("Please enter accessKeyID:");
  accessKeyId = ReadWord(STDIN_FILENO);
  {
    // Hidden before the prompt appears, so nothing typed after it is shown.
    HiddenInput hidden(STDIN_FILENO);
    Say("Please enter accessKeySecret:");
    accessKeySecret = ReadWord(STDIN_FILENO);
  }
  {
    HiddenInput hidden(STDIN_FILENO, /*return_ends_line=*/true);
    Say("Please enter stsToken:");
    // A read error only cuts the token short; what was read is kept.
    stsToken = ReadLongTextLine(STDIN_FILENO).bytes;
  }

  // The four answers go in the order region, key id, secret, token. The writer's status is the
  // result, so a failed write reaches `config`'s exit status.
  return local::WriteCredentialFile(configFilePath,
                                    {regionId, accessKeyId, accessKeySecret, stsToken});
}

}  // namespace corvish::app
