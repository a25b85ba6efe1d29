#pragma once
// When short-lived keys are due for a refresh, and the clock that decides it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvish::credentials {

// Now, in whole seconds since the Unix epoch. Tests pass their own.
using Clock = std::function<int64_t()>;
int64_t SystemUnixSeconds();

struct credentialUpdater {
  int64_t credentialExpiration = 0;  // lifetime of the keys, measured at the last refresh
  int64_t lastUpdateTimestamp = 0;   // Unix seconds of the last refresh
  double inAdvanceScale = 0;         // 0: not set yet; becomes 0.95

  // Due once this share of the lifetime has passed since the last refresh.
  bool needUpdateCredential(int64_t now);
};

struct sessionCredential {
  std::string AccessKeyId;
  std::string AccessKeySecret;
  std::string SecurityToken;
};

// "2021-12-14T10:56:00Z" (always UTC) to Unix seconds; nullopt for anything else.
std::optional<int64_t> ParseExpiration(std::string_view text);

}  // namespace corvish::credentials
