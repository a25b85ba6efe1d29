/*
 * Reads CORVISH_API_TIMEOUT and turns it into a millisecond limit, rounding up so a positive
 * duration never shrinks. An empty value or a zero duration means no limit, and anything that
 * fails to parse or is negative is an error.
 */
#include "orra/call_timeout.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "common/env.h"
#include "common/text.h"

namespace corvish::orra {

Result<std::optional<std::int64_t>> CallTimeoutMs() {
  std::string value = env::Get("CORVISH_API_TIMEOUT");
  if (value.empty()) return std::nullopt;
  auto limit = text::ParseDuration(value);
  if (!limit || limit->count() < 0) {
    return Fail(fmt::format("CORVISH_API_TIMEOUT: invalid duration {}", text::Quote(value)));
  }
  if (limit->count() == 0) return std::nullopt;
  // The limit is rounded up; for example, 1500us gives 2 and 1ns gives 1.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*limit).count();
  return std::max<std::int64_t>(ms, 1);
}

}  // namespace corvish::orra
