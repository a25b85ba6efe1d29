#pragma once
// Dialling the tunnel: the socket through the proxy-aware opener, then the session's TLS and
// websocket handshakes.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "http/socket_opener.h"
#include "tunnel/dial_failure.h"
#include "tunnel/session.h"
#include "tunnel/ws_url.h"

namespace boost::asio {
class io_context;
}

namespace corvish::tunnel {

struct DialOptions {
  bool insecure = false;  // --insecure-conn: skip the certificate and host name checks
  // Covers the whole dial: proxy, TLS and websocket handshakes.
  std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(45);
  // Runs the session on this io_context, shared with other sessions, rather than on an I/O
  // thread of its own (see session.h). Dial still blocks: call it off that thread.
  boost::asio::io_context* io = nullptr;
};

// The Cookie header's value that carries the token to the gateway.
std::string TokenCookie(const std::string& token);

// What Dial checks before it connects: `url` parsed, and a token fit for a header line.
Result<WebsocketUrl> DialTarget(const std::string& url, const std::string& token);

// The socket to host:port through `opener`, given up at `deadline`.
Result<http::NativeSocket> OpenBy(const http::SocketOpener& opener, const std::string& host,
                                  std::uint16_t port,
                                  std::chrono::steady_clock::time_point deadline);

// Opens the socket with `opener`, then TLS with SNI and host name verification (unless
// insecure; trust from the default paths, SSL_CERT_FILE included), then the websocket
// handshake whose only header of our own is "Cookie: i_token=<token>".
std::expected<Session, DialFailure> Dial(const std::string& url, const std::string& token,
                                         const http::SocketOpener& opener,
                                         const DialOptions& options);

}  // namespace corvish::tunnel
