#pragma once
// The parts of a ws:// or wss:// URL that the dial needs.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvish::tunnel {

struct WebsocketUrl {
  bool tls = false;        // wss
  std::string host;        // without brackets for IPv6 literals
  std::uint16_t port = 0;  // 443 / 80 unless given
  std::string authority;   // the Host header: host[:port] as written
  std::string target;      // path and query, "/" at least
};

// Fails with "malformed ws or wss URL" for any other scheme, a missing host, or control
// characters and blanks (which must never reach the request line).
Result<WebsocketUrl> ParseWebsocketUrl(std::string_view url);

}  // namespace corvish::tunnel
