/*
 * Checks the URL and token, opens the socket through the opener, then has Session::Open run TLS
 * and the websocket handshake on it. One deadline, taken at the start from handshake_timeout,
 * bounds every stage, so time spent opening shortens what the handshakes get.
 */
#include "tunnel/dial.h"

#include <algorithm>

#include "common/text.h"
#include "tunnel/ws_url.h"

namespace corvish::tunnel {

std::string TokenCookie(const std::string& token) { return "i_token=" + token; }

Result<WebsocketUrl> DialTarget(const std::string& url, const std::string& token) {
  auto parsed = ParseWebsocketUrl(url);
  if (!parsed) return parsed;
  // The token goes into a header line; a line break in it would forge further headers.
  if (text::HasControl(token)) return Fail("the access token holds control characters");
  return parsed;
}

Result<http::NativeSocket> OpenBy(const http::SocketOpener& opener, const std::string& host,
                                  std::uint16_t port,
                                  std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Clamped to at least 1 ms: with the deadline already 5 ms past, left is -5 ms and the opener
  // still gets a positive 1 ms rather than a negative timeout.
  return opener.Open(host, port, std::max(left, std::chrono::milliseconds(1)));
}

std::expected<Session, DialFailure> Dial(const std::string& url, const std::string& token,
                                         const http::SocketOpener& opener,
                                         const DialOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
  const auto fail = [](Error e) {
    // Failures before any handshake carry no server response.
    return std::unexpected(DialFailure{std::move(e), std::nullopt});
  };

  auto target = DialTarget(url, token);
  if (!target) return fail(target.error());
  auto fd = OpenBy(opener, target->host, target->port, deadline);
  if (!fd) return fail(fd.error());

  return Session::Open(*fd, *target, TokenCookie(token), options.insecure, deadline, options.io);
}

}  // namespace corvish::tunnel
