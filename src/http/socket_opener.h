#pragma once
// Opens the TCP connection the websocket tunnel runs on: directly, or through the proxy
// the system names for ordinary HTTPS traffic. Only the proxy part happens here (HTTP
// CONNECT with the authentication the proxy asks for, or SOCKS 4/4a/5/5h); TLS and the
// websocket handshake belong to the caller, on the socket handed back.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/mask.h"  // RedactProxyUrl
#include "http/native_socket.h"

namespace corvish::http {

// The proxy is looked up once per run as for this fixed public site, not for the tunnel's
// host, so bypass lists are matched against it.
inline constexpr std::string_view kProxyProbeUrl = "https://example.com/";
inline constexpr std::string_view kProxyProbeHost = "example.com";

// True when a NO_PROXY list (comma separated; "*", "name", ".name", "*.name", each
// optionally with ":port") names `host`:`port`. Case-insensitive.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host, int port);

// HTTPS_PROXY, else https_proxy; "" (direct) when NO_PROXY (else no_proxy) bypasses the
// probe site; nullopt when neither variable is set, so the system's settings decide.
std::optional<std::string> ProxyFromEnvironment();

class SocketOpener {
 public:
  // Determines the proxy once: the environment, then the system's settings (desktop
  // settings, PAC, WPAD; see system_proxy.h), else a direct connection. Writes the
  // diagnostic lines ("2006/01/02 15:04:05 proxy-dialer: ...") to `diagnostics`.
  static SocketOpener FromSystem(std::FILE* diagnostics = stdout);

  // A fixed choice; an empty URL means direct. No lines are written when `diagnostics`
  // is null.
  explicit SocketOpener(std::string proxy_url, std::FILE* diagnostics = nullptr)
      : proxy_url_(std::move(proxy_url)), diagnostics_(diagnostics) {}
  virtual ~SocketOpener() = default;
  SocketOpener(const SocketOpener&) = default;
  SocketOpener& operator=(const SocketOpener&) = default;
  SocketOpener(SocketOpener&&) = default;
  SocketOpener& operator=(SocketOpener&&) = default;

  // Empty for a direct connection.
  const std::string& proxy_url() const { return proxy_url_; }

  // A connected TCP socket to host:port (a name, an IPv4 or an IPv6 literal), owned by the
  // caller, in non-blocking mode. Gives up after `timeout`. Virtual so that tests and
  // fuzzers can hand the dial one end of an in-process connection instead.
  virtual Result<NativeSocket> Open(const std::string& host, std::uint16_t port,
                                    std::chrono::milliseconds timeout) const;

 private:
  void Say(std::string_view line) const;

  std::string proxy_url_;
  std::FILE* diagnostics_;
};

}  // namespace corvish::http
