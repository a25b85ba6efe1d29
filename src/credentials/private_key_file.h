#pragma once
#include <string>

#include "common/error.h"

namespace corvish::credentials {

// The Base64 body of a PEM key file: every line that does not start with "----", each
// followed by "\n", carriage returns dropped. The content is not checked here; it is
// decoded when the first refresh signs with it.
Result<std::string> ReadPrivateKeyFile(const std::string& path);

}  // namespace corvish::credentials
