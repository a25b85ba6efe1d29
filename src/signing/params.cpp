/*
 * Formats the current time, or a given time, as UTC text with whole seconds, and encodes one path
 * parameter through PercentEncode.
 */
#include "signing/params.h"

#include <ctime>

#include "signing/encoding.h"

namespace corvish::signing {

std::string GetTimestamp() { return FormatTimestamp(std::chrono::system_clock::now()); }

std::string FormatTimestamp(std::chrono::system_clock::time_point when) {
  // Flooring drops the sub-second part first, so 09:56:00.999 prints as 09:56:00 rather than
  // rounding up.
  std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::string GetEncodeParam(std::string_view param) { return PercentEncode(param); }

}  // namespace corvish::signing
