/*
 * Splits a ws or wss URL into the TLS flag, host, port, Host-header authority and request target,
 * and refuses anything that could put a blank or control byte onto a request line. The same
 * string_view is trimmed in turn: first the scheme, then the fragment, then authority and target
 * are split, then userinfo is cut, then host and port are split. Only the final pieces are copied
 * into owned strings.
 */
#include "tunnel/ws_url.h"

#include <charconv>

#include "common/text.h"

namespace corvish::tunnel {

Result<WebsocketUrl> ParseWebsocketUrl(std::string_view url) {
  const auto malformed = [] { return Fail("malformed ws or wss URL"); };
  // The whole input is checked first, so no later slice can hold a space, CR, LF or DEL; bytes
  // above 0x7f pass.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return malformed();
  }
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return malformed();
  // The scheme is compared case-insensitively, so "WSS" also sets tls.
  std::string scheme = text::ToLower(url.substr(0, sep));
  WebsocketUrl out;
  if (scheme == "wss") {
    out.tls = true;
  } else if (scheme != "ws") {
    return malformed();
  }
  std::string_view rest = url.substr(sep + 3);
  // The fragment is dropped before the target is split: "/p#frag" keeps "/p".
  rest = rest.substr(0, rest.find('#'));
  auto end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? "" : rest.substr(end);
  // Credentials in the URL are not ours to send anywhere.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    // rfind keeps only what follows the last '@', so userinfo that itself holds an '@' is still
    // removed whole.
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // For a bracketed IPv6 literal, host loses the brackets but authority keeps them: "[::1]:8443"
  // gives host "::1", port "8443", authority "[::1]:8443".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return malformed();
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return malformed();
      port = after.substr(1);
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return malformed();
  // An empty port, as in "h:", keeps this default of 443 for wss or 80 for ws.
  out.port = out.tls ? 443 : 80;
  if (!port.empty()) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars must consume every character, so "9x", "0" and "65536" all fail, and each gets
    // this port message rather than the malformed one.
    if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535) {
      return Fail("invalid port " + text::Quote(port) + " in the websocket URL");
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  out.host = std::string(host);
  out.authority = std::string(authority);
  // An empty target or one that starts with '?' gets a leading slash: "?q" becomes "/?q", and ""
  // becomes "/".
  out.target =
      target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return out;
}

}  // namespace corvish::tunnel
