#pragma once
// The credential record and the credential file that holds it.
#include <string>

#include "common/error.h"

namespace corvish::local {

struct CredentialConfig {
  std::string RegionId;
  std::string AccessKeyId;
  std::string AccessKeySecret;
  std::string StsToken;
};

// Reads the file as TOML whatever its name. Keys match without regard to case; a number is
// taken as its decimal text, a boolean as 1 or 0; other kinds leave the field empty.
// Errors: the failed open (naming the path) or "While parsing config: ...".
Result<CredentialConfig> ReadCredentialFile(const std::string& path);

// The reader behind `connect` and `add`: an empty path means the default file (and prints the
// home-directory line); a failure is logged fatally as
// "Unable to load credential config file.<error>".
CredentialConfig GetCredentialCfg(const std::string& configFilePath);

// Writes the four values in the format the file name's extension names (TOML when there is
// none). The file is replaced whole and atomically and is readable by its owner only.
Status WriteCredentialFile(const std::string& path, const CredentialConfig& config);

// The exact TOML text: four sorted lines "key = value".
std::string FormatCredentialToml(const CredentialConfig& config);

}  // namespace corvish::local
