#include "tunnel/dial_error.h"

#include <fmt/format.h>

#include "common/logger.h"
#include "common/text.h"

namespace corvish::tunnel {

std::string DialErrorMessage(bool verbose, const std::string& url, const DialFailure& failure) {
  if (!failure.response) {
    return fmt::format("Dial to {} fail: {}", text::Quote(url), failure.error.Text());
  }
  const HandshakeResponse& res = *failure.response;
  // The body is already in memory (its first 1024 bytes), so reading it cannot fail here.
  std::string extra = verbose ? "Body:\n" + res.body : "";
  return fmt::format("{}: HTTP error: {} {}\n{}", failure.error.Text(), res.status, res.status_text,
                     extra);
}

void dialError(bool verbose, const std::string& url, const DialFailure& failure) {
  log::Fatal(DialErrorMessage(verbose, url, failure));
}

}  // namespace corvish::tunnel
