#include "http/retry.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>

#include "runtime/sdk_error.h"

namespace corvish::http {
namespace {

// The general-purpose generator of the process. It is never seeded, so the sequence of
// back-off draws is the same in every run.
int64_t Draw(int64_t bound) {
  static std::mutex mu;
  static std::mt19937_64 gen;
  std::lock_guard lock(mu);
  return std::uniform_int_distribution<int64_t>(0, bound - 1)(gen);
}

}  // namespace

bool AllowRetry(const runtime::Value& retry, std::optional<int64_t> retryTimes) {
  if (retryTimes.value_or(0) == 0) return true;
  if (!retry.IsMap()) return false;
  const runtime::Value* retryable = retry.Find("retryable");
  if (retryable == nullptr || retryable->AsBool() != true) return false;
  const runtime::Value* max = retry.Find("maxAttempts");
  if (max == nullptr || !max->IsInt()) return false;
  return *max->AsInt() >= *retryTimes;
}

int64_t GetBackoffTime(const runtime::Value& backoff, std::optional<int64_t> retrytimes) {
  if (!backoff.IsMap()) return 0;
  const runtime::Value* policy = backoff.Find("policy");
  if (policy == nullptr || !policy->IsString() || *policy->AsString() == "no") return 0;
  const runtime::Value* period = backoff.Find("period");
  if (period == nullptr || !period->IsInt() || *period->AsInt() == 0) return 0;
  // Attempt 0 has nothing to draw from; above 62 the bound leaves the 64-bit range, so the
  // widest window stands in for it.
  int64_t n = std::min<int64_t>(retrytimes.value_or(0), 62);
  auto bound = static_cast<int64_t>(std::pow(2.0, static_cast<double>(n)) - 1);
  if (bound <= 0) return 0;
  return Draw(bound) * *period->AsInt();
}

bool Retryable(const std::optional<Error>& err) {
  if (!err) return false;
  if (const auto* sdk = err->As<runtime::SDKError>()) {
    return sdk->StatusCode && *sdk->StatusCode >= 500;
  }
  return true;
}

void Sleep(std::optional<int64_t> backoffTime) {
  int64_t s = backoffTime.value_or(0);
  if (s > 0) std::this_thread::sleep_for(std::chrono::seconds(s));
}

}  // namespace corvish::http
