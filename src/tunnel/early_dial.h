#pragma once
// Dialling ahead: while the API calls that name the gateway are under way, the tunnel's
// connection to the gateway an earlier run used is opened (proxy, TCP, and TLS with the
// certificate checked as for any dial). It is taken only when the answer names that same
// gateway; until then nothing is sent on it and none of its proxy lines are written.
#include <cstdint>
#include <cstdio>
#include <future>
#include <optional>
#include <string>

#include "http/socket_opener.h"
#include "tunnel/dial.h"

namespace corvish::tunnel {

class EarlyDial {
 public:
  // Starts on a thread of its own and returns at once; the proxy lines go to `diagnostics`
  // once the connection is taken. Nothing is started when no thread can be.
  static EarlyDial Start(bool tls, std::string host, std::uint16_t port, const DialOptions& options,
                         std::FILE* diagnostics);

  // The dial of `url`, made on the early connection when `url` names its gateway and the
  // connection was made: the websocket handshake runs there, and its outcome is final.
  // nullopt otherwise: the connection is dropped unused, and the caller dials as usual.
  std::optional<std::expected<Session, DialFailure>> Take(const std::string& url,
                                                          const std::string& token,
                                                          const DialOptions& options);

 private:
  EarlyDial() = default;

  bool tls_ = false;
  std::string host_;
  std::uint16_t port_ = 0;
  std::optional<http::SocketOpener> opener_;  // unset: nothing was started
  std::future<std::expected<PreparedSession, DialFailure>> connection_;
};

}  // namespace corvish::tunnel
