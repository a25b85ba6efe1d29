/*
 * Loads the credential file for commands that cannot go on without it.
 */
#include "local/credential_config.h"

#include "common/logger.h"
#include "local/home_dir.h"

namespace corvish::local {

CredentialConfig GetCredentialCfg(const std::string& configFilePath) {
  // An empty argument selects the default path.
  std::string path = configFilePath.empty() ? GetDefaultConfigFilePath() : configFilePath;
  auto config = ReadCredentialFile(path);
  // Fatal logging ends the command, so the dereference below runs only after a successful read.
  if (!config) log::Fatal("Unable to load credential config file." + config.error().Text());
  return *config;
}

}  // namespace corvish::local
