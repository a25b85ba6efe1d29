#include "tunnel/dial.h"

#include <algorithm>

#include "common/text.h"
#include "tunnel/ws_url.h"

namespace corvish::tunnel {

std::string TokenCookie(const std::string& token) { return "i_token=" + token; }

std::expected<Session, DialFailure> Dial(const std::string& url, const std::string& token,
                                         const http::SocketOpener& opener,
                                         const DialOptions& options) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options.handshake_timeout;
  const auto fail = [](Error e) {
    return std::unexpected(DialFailure{std::move(e), std::nullopt});
  };

  auto parsed = ParseWebsocketUrl(url);
  if (!parsed) return fail(parsed.error());
  // The token goes into a header line; a line break in it would forge further headers.
  if (text::HasControl(token)) return fail(Error("the access token holds control characters"));

  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  auto fd = opener.Open(parsed->host, parsed->port, std::max(left, std::chrono::milliseconds(1)));
  if (!fd) return fail(fd.error());

  return Session::Open(*fd, *parsed, TokenCookie(token), options.insecure, deadline, options.io);
}

}  // namespace corvish::tunnel
