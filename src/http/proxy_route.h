#pragma once
// Which proxies a connection to a host may take, in the order to try them. The tunnel's route
// comes from HTTPS_PROXY (its bypass list weighed against the tunnel's own host), else from
// the system's settings; the API calls ask the system too when nothing else names a proxy, so
// both hops follow the same settings.
#include <string>
#include <string_view>
#include <vector>

namespace corvish::http {

enum class RouteSource {
  kEnvironment,  // HTTPS_PROXY or https_proxy
  kBypassed,     // NO_PROXY (or no_proxy) names the host
  kSystem,       // the system's settings (desktop settings, PAC, WPAD; Internet settings)
  kNone,         // nothing names a proxy
};

struct ProxyRoute {
  // Proxy URLs as libcurl takes them ("http://h:p", "socks5://h:p", ...); "" is direct.
  std::vector<std::string> proxies;
  RouteSource source = RouteSource::kNone;
};

// True when a NO_PROXY list (comma separated, case-insensitive) names `host`:`port`: "*", an
// exact name, a domain and its subdomains ("corp.test", ".corp.test", "*.corp.test"), an IP
// address or a CIDR block (for a host that is an address), each optionally with ":port".
bool NoProxyMatches(std::string_view no_proxy, std::string_view host, int port);

// HTTPS_PROXY, else https_proxy; empty when neither is set.
std::string EnvironmentHttpsProxy();

// What the system's settings name for `url`, as a route to try in order: "direct" entries as
// "", schemes libcurl cannot use and repeats left out, at most eight entries. Empty when the
// system names nothing.
std::vector<std::string> SystemRouteFor(const std::string& url);

// The tunnel's route to host:port.
ProxyRoute TunnelRouteTo(const std::string& host, int port);

// Whether a proxy URL carries a user name ("scheme://user[:password]@host").
bool NamesProxyUser(std::string_view proxy_url);

// "host:port" of a proxy URL, for people; the URL itself when it does not parse that way.
std::string ProxyAddress(std::string_view proxy_url);

}  // namespace corvish::http
