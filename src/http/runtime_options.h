#pragma once
// The per-call options through which a caller asks for retries, back-off, timeouts and
// proxies. Every field is optional; String() lists them all, unset ones as null.
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/model.h"

namespace corvish::http {

struct RuntimeOptions : runtime::Model {
  CORVISH_FIELD(Autoretry, std::optional<bool>)
  CORVISH_FIELD(IgnoreSSL, std::optional<bool>)
  CORVISH_FIELD(MaxAttempts, std::optional<int64_t>)
  CORVISH_FIELD(BackoffPolicy, std::optional<std::string>)
  CORVISH_FIELD(BackoffPeriod, std::optional<int64_t>)  // seconds
  CORVISH_FIELD(ReadTimeout, std::optional<int64_t>)    // milliseconds
  CORVISH_FIELD(ConnectTimeout, std::optional<int64_t>)
  CORVISH_FIELD(LocalAddr, std::optional<std::string>)
  CORVISH_FIELD(HttpProxy, std::optional<std::string>)
  CORVISH_FIELD(HttpsProxy, std::optional<std::string>)
  CORVISH_FIELD(NoProxy, std::optional<std::string>)
  CORVISH_FIELD(MaxIdleConns, std::optional<int64_t>)
  CORVISH_FIELD(Socks5Proxy, std::optional<std::string>)
  CORVISH_FIELD(Socks5NetWork, std::optional<std::string>)
  CORVISH_FIELD(KeepAlive, std::optional<bool>)
  const runtime::FieldTable& Fields() const override;
};

}  // namespace corvish::http
