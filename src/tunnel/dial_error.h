#pragma once
// How a failed dial is reported: one fatal line, exit status 1.
#include <string>

#include "tunnel/dial_failure.h"

namespace corvish::tunnel {

// The fatal line's message. A refused handshake:
//   "websocket: bad handshake: HTTP error: 403 403 Forbidden\n" and, when verbose,
//   "Body:\n" with the kept body;
// anything else: "Dial to \"<url>\" fail: <error>".
std::string DialErrorMessage(bool verbose, const std::string& url, const DialFailure& failure);

// Logs DialErrorMessage at the fatal level, which ends the process with status 1.
[[noreturn]] void dialError(bool verbose, const std::string& url, const DialFailure& failure);

}  // namespace corvish::tunnel
