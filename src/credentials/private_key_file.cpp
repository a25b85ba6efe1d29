#include "credentials/private_key_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

namespace corvish::credentials {
namespace {

// A key file holds a few KiB; the path may name anything, a device that never ends included.
constexpr size_t kMaxKeyFileBytes = 1 << 20;

}  // namespace

Result<std::string> ReadPrivateKeyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail(fmt::format("InvalidPath: Can not open PrivateKeyFile, err is open {}: {}", path,
                            std::strerror(errno)));
  }
  std::string text(kMaxKeyFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) {
    return Fail(fmt::format("InvalidPath: Can not open PrivateKeyFile, err is read {}: {}", path,
                            std::strerror(errno)));
  }
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxKeyFileBytes) {
    return Fail(fmt::format(
        "InvalidPath: Can not open PrivateKeyFile, err is read {}: larger than {} bytes", path,
        kMaxKeyFileBytes));
  }
  std::string key;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("----")) continue;
    key += line;
    key += '\n';
  }
  return key;
}

}  // namespace corvish::credentials
