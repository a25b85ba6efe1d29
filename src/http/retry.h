#pragma once
// What the client core's retry loop is made of: may another attempt start, how long to
// wait before it, is an outcome worth another attempt, and the wait itself.
#include <cstdint>
#include <optional>

#include "common/error.h"
#include "runtime/value.h"

namespace corvish::http {

// `retry` is the map {retryable: bool, maxAttempts: int}; `retryTimes` the number of the
// attempt about to start (0 for the first, which is always allowed).
bool AllowRetry(const runtime::Value& retry, std::optional<int64_t> retryTimes);

// Seconds to wait before attempt `retrytimes`: 0 for policy "no" (or no policy, no period),
// otherwise a uniform draw from 0 to 2^n - 2 times `period`.
int64_t GetBackoffTime(const runtime::Value& backoff, std::optional<int64_t> retrytimes);

// Transport failures and 5xx service errors are worth another attempt; 4xx and service
// errors without a status are final; no error stops the loop.
bool Retryable(const std::optional<Error>& err);

// Blocks the calling thread for that many seconds; 0 or less (or unset) returns at once.
void Sleep(std::optional<int64_t> backoffTime);

}  // namespace corvish::http
