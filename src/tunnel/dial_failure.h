#pragma once
// How a dial fails: what the session's handshakes and the dial both report.
#include <optional>
#include <string>

#include "common/error.h"

namespace corvish::tunnel {

// The server's answer to a handshake it did not accept.
struct HandshakeResponse {
  int status = 0;
  std::string status_text;  // code and reason phrase: "403 Forbidden"
  std::string body;         // the first 1024 bytes at most
};

struct DialFailure {
  Error error;  // "websocket: bad handshake" when `response` is set
  std::optional<HandshakeResponse> response;
};

}  // namespace corvish::tunnel
