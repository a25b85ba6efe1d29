#pragma once
// What every request carries besides its content: the date, a nonce and the user agent.
#include <chrono>
#include <optional>
#include <string>

namespace corvish::runtime {

// IMF-fixdate in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string GetDateUTCString();
std::string FormatHttpDate(std::chrono::system_clock::time_point t);

// 32 lower-case hex digits (an MD5-based identifier with version 2 and variant bits);
// unset only when the system's secure random source fails.
std::optional<std::string> GetNonce();

// "VeltoraCloud (<os>; <arch>) <compiler>/<version> Core/0.01 ZudDSL/1", fixed for the process.
const std::string& DefaultUserAgent();
// The default user agent, plus " " and `user_agent` when that is set and not empty.
std::string GetUserAgent(const std::optional<std::string>& user_agent);

}  // namespace corvish::runtime
