#pragma once
// A transport is the fixed part of a client's configuration (proxy, TLS, timeouts, local
// address), built once for the first request of a client from its runtime settings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "http/runtime_object.h"

namespace corvish::http {

// An exchange that receives nothing for this long has stalled and ends, whatever its
// overall limit: without one, a peer that goes silent would hold the caller for ever.
inline constexpr long kStallSeconds = 120;

struct Transport {
  std::string proxy;  // empty: direct (the proxy environment is not consulted by curl)
  // When the system's settings chose the route: the proxies after `proxy`, each tried when
  // the one before cannot be reached ("" is direct).
  std::vector<std::string> fallback_proxies;
  std::string pre_proxy;  // SOCKS5 in front of the HTTP proxy
  // With a SOCKS5 proxy in front, the HTTP proxy's credentials travel in this header
  // (empty: none), so that the SOCKS5 credentials are never offered to the HTTP proxy.
  std::optional<std::string> proxy_authorization;
  bool ignore_ssl = false;
  std::string client_cert;  // PEM, with client_key
  std::string client_key;
  std::optional<std::string> ca;       // PEM roots replacing the system's
  std::optional<std::string> ca_file;  // SSL_CERT_FILE
  int64_t connect_timeout_ms = 0;      // 0: none
  std::string local_addr;
  long ip_resolve = 0;  // CURL_IPRESOLVE_*
  long stall_seconds = kStallSeconds;
};

// Builds the transport for the first request of a client; `protocol` and `domain` as
// DoRequest normalised them.
Result<Transport> getHttpTransport(const std::string& protocol, const std::string& domain,
                                   const RuntimeObject& runtime);

}  // namespace corvish::http
