#include "tunnel/early_dial.h"

#include <system_error>
#include <thread>

namespace corvish::tunnel {

EarlyDial EarlyDial::Start(bool tls, std::string host, std::uint16_t port,
                           const DialOptions& options, std::FILE* diagnostics) {
  EarlyDial early;
  early.tls_ = tls;
  early.host_ = std::move(host);
  early.port_ = port;
  auto opener = http::SocketOpener::FromSystem(diagnostics, http::SocketOpener::Lines::kHeld);
  std::promise<std::expected<PreparedSession, DialFailure>> promise;
  auto connection = promise.get_future();
  const auto deadline = std::chrono::steady_clock::now() + options.handshake_timeout;
  try {
    // Not joined: when the answer names another gateway, nothing waits for this one, and
    // the process may end under it.
    std::thread([promise = std::move(promise), opener, tls, host = early.host_, port,
                 insecure = options.insecure, deadline]() mutable {
      auto fd = OpenBy(opener, host, port, deadline);
      if (!fd) return promise.set_value(std::unexpected(DialFailure{fd.error(), std::nullopt}));
      promise.set_value(PreparedSession::Open(*fd, host, tls, insecure, deadline));
    }).detach();
  } catch (const std::system_error&) {
    return early;
  }
  early.opener_ = std::move(opener);
  early.connection_ = std::move(connection);
  return early;
}

std::optional<std::expected<Session, DialFailure>> EarlyDial::Take(const std::string& url,
                                                                   const std::string& token,
                                                                   const DialOptions& options) {
  if (!opener_) return std::nullopt;
  // Not taken: the connection goes away as soon as its thread is done with it, rather than
  // staying open for the whole session.
  auto drop = [this]() -> std::optional<std::expected<Session, DialFailure>> {
    connection_ = {};
    opener_.reset();
    return std::nullopt;
  };
  auto target = DialTarget(url, token);
  // What Dial refuses before it connects, it reports itself.
  if (!target) return drop();
  if (target->tls != tls_ || target->host != host_ || target->port != port_) return drop();
  auto connection = connection_.get();
  if (!connection) return drop();
  opener_->ReleaseLines();
  return std::move(*connection)
      .Upgrade(*target, TokenCookie(token),
               std::chrono::steady_clock::now() + options.handshake_timeout);
}

}  // namespace corvish::tunnel
