#pragma once
// Small helpers of the credential module's own service requests.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvish::credentials {

// Network settings of a refreshing credential. Zero timeouts mean "no limit".
struct Runtime {
  int64_t ReadTimeout = 0;     // seconds
  int64_t ConnectTimeout = 0;  // seconds
  std::string Proxy;           // proxy URL; empty: direct
  std::string Host;            // overrides the security token service host (key pair only)
};

Runtime NewRuntime(int64_t readTimeout, int64_t connectTimeout, std::string proxy,
                   std::string host);

// Base64 of the RSA PKCS#1 v1.5 SHA-256 signature of source; `secret` is the Base64 text
// of a PKCS#8 RSA key (line breaks ignored). Fails for a key that cannot be used.
Result<std::string> Sha256WithRsa(std::string_view source, std::string_view secret);

}  // namespace corvish::credentials
