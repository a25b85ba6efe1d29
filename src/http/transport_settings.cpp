/*
 * Turns a client's runtime settings into its Transport: the HTTP proxy and TLS material first,
 * then either a SOCKS5 route, with any HTTP proxy behind it, or the route chosen for the protocol
 * and domain with its fallbacks. A setting that fails to parse or check ends the build with its
 * error.
 */
#include "http/transport_settings.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/env.h"
#include "common/text.h"
#include "crypto/crypto.h"
#include "crypto/pem_checks.h"
#include "http/proxy.h"

namespace corvish::http {
namespace {

Result<long> IpResolveFor(const std::optional<std::string>& network) {
  std::string n = text::ToLower(network.value_or(""));
  if (n.empty() || n == "tcp") return CURL_IPRESOLVE_WHATEVER;
  if (n == "tcp4") return CURL_IPRESOLVE_V4;
  if (n == "tcp6") return CURL_IPRESOLVE_V6;
  return Fail(fmt::format("unknown network {}", n));
}

}  // namespace

Result<Transport> getHttpTransport(const std::string& protocol, const std::string& domain,
                                   const RuntimeObject& rt) {
  Transport t;
  auto proxy = getHttpProxy(protocol, domain, rt);
  if (!proxy) return Fail(proxy.error());

  t.ignore_ssl = rt.IgnoreSSL.value_or(false);
  // The client certificate, and any custom roots with it, are kept only for https, and only when
  // both key and certificate are set.
  if (protocol == "https" && rt.Key && rt.Cert) {
    if (auto ok = crypto::CheckKeyPair(*rt.Cert, *rt.Key); !ok) return Fail(ok.error());
    t.client_cert = *rt.Cert;
    t.client_key = *rt.Key;
    if (rt.CA) {
      if (!crypto::HasRootCertificate(*rt.CA)) return Fail("Failed to parse root certificate");
      t.ca = *rt.CA;
    }
  }
  if (!t.ca) {
    if (auto file = env::Get("SSL_CERT_FILE"); !file.empty()) t.ca_file = file;
  }

  auto socks = getSocks5Proxy(rt);
  if (!socks) return Fail(socks.error());
  int64_t connect = rt.ConnectTimeout.value_or(0);
  if (*socks) {
    auto resolve = IpResolveFor(rt.Socks5NetWork);
    if (!resolve) return Fail(resolve.error());
    t.ip_resolve = *resolve;
    // Every connection, the one to an HTTP proxy included, starts at the SOCKS5 proxy,
    // and the limit for reaching it counts milliseconds.
    if (*proxy) {
      const ProxyUrl& hp = **proxy;
      t.proxy = hp.url;
      t.pre_proxy = (*socks)->url;
      // With no user the header is the empty string, which the Transport reads as no header.
      t.proxy_authorization =
          hp.user ? "Basic " + crypto::Base64Encode(*hp.user + ":" + hp.password.value_or("")) : "";
    } else {
      t.proxy = (*socks)->url;
    }
    // Here ConnectTimeout already counts milliseconds; below it counts seconds, so a setting of 5
    // there becomes 5000.
    t.connect_timeout_ms = connect > 0 ? connect : 0;
  } else {
    auto route = ApiRouteTo(protocol, domain, rt);
    if (!route) return Fail(route.error());
    // The route's first proxy is used, and the rest become fallbacks, tried in turn.
    t.proxy = route->proxies.front();
    t.fallback_proxies.assign(route->proxies.begin() + 1, route->proxies.end());
    t.connect_timeout_ms = connect > 0 ? connect * 1000 : 0;
  }
  t.local_addr = rt.LocalAddr.value_or("");
  return t;
}

}  // namespace corvish::http
