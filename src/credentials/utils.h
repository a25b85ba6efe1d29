#pragma once
// Small helpers of the credential module's own service requests.
#include <cstdint>
#include <map>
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

// 32 lower-case hex digits (an MD5-based identifier over secure random bytes); fails only
// when the secure random source does.
Result<std::string> GetUUID();

// n letters drawn by the process-wide pseudo-random generator.
std::string RandStringBytes(int n);

// Base64 of HMAC-SHA1(secret, source).
std::string ShaHmac1(std::string_view source, std::string_view secret);

// Base64 of the RSA PKCS#1 v1.5 SHA-256 signature of source; `secret` is the Base64 text
// of a PKCS#8 RSA key (line breaks ignored). Fails for a key that cannot be used.
Result<std::string> Sha256WithRsa(std::string_view source, std::string_view secret);

// Now in UTC as 2021-12-14T10:56:00Z.
std::string GetTimeInFormatISO8601();

// Pairs sorted by key, each query-escaped (space as "+"), "k=v" joined by "&".
std::string GetURLFormedMap(const std::map<std::string, std::string>& params);

}  // namespace corvish::credentials
