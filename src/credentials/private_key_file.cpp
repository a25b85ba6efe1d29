#include "credentials/private_key_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace corvish::credentials {

Result<std::string> ReadPrivateKeyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail(fmt::format("InvalidPath: Can not open PrivateKeyFile, err is open {}: {}", path,
                            std::strerror(errno)));
  }
  std::string key;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("----")) continue;
    key += line;
    key += '\n';
  }
  if (in.bad()) {
    return Fail(fmt::format("InvalidPath: Can not open PrivateKeyFile, err is read {}: {}", path,
                            std::strerror(errno)));
  }
  return key;
}

}  // namespace corvish::credentials
