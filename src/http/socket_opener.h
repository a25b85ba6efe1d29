#pragma once
// Opens the TCP connection the websocket tunnel runs on: directly, or through the proxies the
// environment or the system's settings name for the tunnel's host, tried in order until one
// carries the connection. Only the proxy part happens here (HTTP CONNECT with the
// authentication the proxy asks for, or SOCKS 4/4a/5/5h); TLS and the websocket handshake
// belong to the caller, on the socket handed back.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/mask.h"  // RedactProxyUrl
#include "http/native_socket.h"
#include "http/proxy_route.h"

namespace corvish::http {

// A connection the opener made, and how.
struct OpenedConnection {
  NativeSocket socket;
  std::string proxy;    // the proxy that carried it; "" when direct
  unsigned scheme = 0;  // the authentication it took (ProxyScheme bit); 0 when none
};

class SocketOpener {
 public:
  // Takes the route for each host from the environment, then the system's settings (see
  // proxy_route.h), else a direct connection. Writes the diagnostic lines
  // ("2006/01/02 15:04:05 proxy-dialer: ...") to `diagnostics`.
  // kHeld keeps the lines of this opener and its copies back until ReleaseLines writes them:
  // for a connection made before it is known whether it will be used.
  enum class Lines { kAtOnce, kHeld };
  static SocketOpener FromSystem(std::FILE* diagnostics = stdout, Lines lines = Lines::kAtOnce);
  void ReleaseLines() const;

  // A fixed route of one proxy, whatever the host; an empty URL means direct. No lines are
  // written when `diagnostics` is null.
  explicit SocketOpener(std::string proxy_url, std::FILE* diagnostics = nullptr);
  // A fixed route: its proxies in order, whatever the host.
  static SocketOpener Along(ProxyRoute route, std::FILE* diagnostics = nullptr);
  virtual ~SocketOpener() = default;
  SocketOpener(const SocketOpener&) = default;
  SocketOpener& operator=(const SocketOpener&) = default;
  SocketOpener(SocketOpener&&) = default;
  SocketOpener& operator=(SocketOpener&&) = default;

  // The proxies a connection to host:port would try, in order.
  ProxyRoute RouteTo(const std::string& host, std::uint16_t port) const;

  // A connected TCP socket to host:port (a name, an IPv4 or an IPv6 literal), owned by the
  // caller, in non-blocking mode. Gives up after `timeout` in all. Virtual so that tests and
  // fuzzers can hand the dial one end of an in-process connection instead.
  virtual Result<NativeSocket> Open(const std::string& host, std::uint16_t port,
                                    std::chrono::milliseconds timeout) const;

  // Open, telling which proxy carried the connection and how it authenticated. A proxy that
  // cannot be reached gives way to the next of the route; any other failure ends the attempt.
  Result<OpenedConnection> Connect(const std::string& host, std::uint16_t port,
                                   std::chrono::milliseconds timeout) const;

 private:
  struct Diagnostics;
  Result<OpenedConnection> Through(const std::string& proxy, const std::string& host,
                                   std::uint16_t port, std::chrono::milliseconds timeout) const;
  void Say(std::string_view line) const;

  std::optional<ProxyRoute> fixed_route_;  // unset: the route comes from the settings
  std::FILE* diagnostics_;
  // Whether the route has been told yet, and the lines held back; shared by copies, so that
  // the route is told once a run.
  std::shared_ptr<Diagnostics> told_;
};

}  // namespace corvish::http
