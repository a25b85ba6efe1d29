#pragma once
// Which proxy a request goes through: the settings first, then the usual environment
// variables, bypassed only by an exact NO_PROXY entry.
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "http/proxy_route.h"
#include "http/runtime_object.h"

namespace corvish::http {

// A proxy URL as libcurl takes it (scheme://[user:password@]host[:port]).
struct ProxyUrl {
  std::string url;
  std::string scheme;
  std::string host;
  std::optional<std::string> user, password;  // decoded user information
};

// NoProxy when set and not empty, else NO_PROXY, else no_proxy, split at every ",".
std::vector<std::string> getNoProxy(const std::string& protocol, const RuntimeObject& runtime);

// No proxy (empty optional) when `host` is an exact bypass entry or nothing is configured.
// "https" requests never fall back to the http settings.
Result<std::optional<ProxyUrl>> getHttpProxy(const std::string& protocol, const std::string& host,
                                             const RuntimeObject& runtime);

// The API calls' route to `host` (without SOCKS5): getHttpProxy's choice when the settings or
// the environment name a proxy for the protocol or bypass the host, else what the system's
// settings name for it, so that the API calls follow the same settings as the tunnel.
Result<ProxyRoute> ApiRouteTo(const std::string& protocol, const std::string& host,
                              const RuntimeObject& runtime);

// The SOCKS5 proxy in front of every connection, as a socks5h URL (the proxy resolves names).
Result<std::optional<ProxyUrl>> getSocks5Proxy(const RuntimeObject& runtime);

// Parses a proxy setting; the error names the text and the parser's complaint.
Result<ProxyUrl> ParseProxyUrl(const std::string& text);

}  // namespace corvish::http
