/*
 * Builds the runtime map that configures transport, retry and backoff for one call, and runs a
 * style's attempt inside the retry loop. RunCall validates the request and the options, builds the
 * map once and reuses it for every attempt. Each pass asks AllowRetry first, waits the backoff
 * before every attempt after the first, runs the attempt, and stops once the outcome is not
 * retryable.
 */
#include "openapi/retry_loop.h"

#include "http/retry.h"
#include "runtime/validate.h"

namespace corvish::openapi::detail {

namespace {

template <class T>
runtime::Value Pick(const std::optional<T>& option, const std::optional<T>& client, T fallback) {
  // Presence decides, not truthiness, so a set 0 or "" beats the client's value.
  if (option) return runtime::Value(*option);
  if (client) return runtime::Value(*client);
  return runtime::Value(std::move(fallback));
}

}  // namespace

runtime::Map BuildRuntimeMap(const Client& client, const http::RuntimeOptions& runtime) {
  using std::string;
  return runtime::Map{
      {"timeouted", "retry"},
      {"readTimeout", Pick<std::int64_t>(runtime.ReadTimeout, client.ReadTimeout, 0)},
      {"connectTimeout", Pick<std::int64_t>(runtime.ConnectTimeout, client.ConnectTimeout, 0)},
      {"httpProxy", Pick<string>(runtime.HttpProxy, client.HttpProxy, "")},
      {"httpsProxy", Pick<string>(runtime.HttpsProxy, client.HttpsProxy, "")},
      {"noProxy", Pick<string>(runtime.NoProxy, client.NoProxy, "")},
      {"socks5Proxy", Pick<string>(runtime.Socks5Proxy, client.Socks5Proxy, "")},
      {"socks5NetWork", Pick<string>(runtime.Socks5NetWork, client.Socks5NetWork, "")},
      {"maxIdleConns", Pick<std::int64_t>(runtime.MaxIdleConns, client.MaxIdleConns, 0)},
      {"retry", runtime::Map{{"retryable", runtime.Autoretry.value_or(false)},
                             {"maxAttempts", runtime.MaxAttempts.value_or(3)}}},
      {"backoff", runtime::Map{{"policy", runtime.BackoffPolicy.value_or("no")},
                               {"period", runtime.BackoffPeriod.value_or(1)}}},
      {"ignoreSSL", runtime.IgnoreSSL.value_or(false)},
  };
}

Result<CallResult> RunCall(Client& client, const OpenApiRequest& request,
                           const http::RuntimeOptions& runtime, const Attempt& attempt) {
  if (auto st = runtime::Validate(request); !st) return Fail(st.error());
  if (auto st = runtime::Validate(runtime); !st) return Fail(st.error());
  const runtime::Map runtimeMap = BuildRuntimeMap(client, runtime);
  const runtime::Value& retry = runtimeMap.at("retry");
  const runtime::Value& backoff = runtimeMap.at("backoff");

  // The loop starts from an empty success. If AllowRetry refuses the very first attempt, that
  // empty result is returned and no request is sent.
  Result<CallResult> outcome = CallResult{};
  for (std::int64_t attemptNumber = 0;; ++attemptNumber) {
    // AllowRetry is asked before every attempt, the first included, with a zero-based attempt
    // count.
    if (!http::AllowRetry(retry, attemptNumber)) break;
    if (attemptNumber > 0) {
      const std::int64_t wait = http::GetBackoffTime(backoff, attemptNumber);
      if (wait > 0) {
        // A client Sleeper replaces the real sleep, for example so tests do not wait.
        if (client.Sleeper) {
          client.Sleeper(wait);
        } else {
          http::Sleep(wait);
        }
      }
    }
    outcome = attempt(runtimeMap);
    // A success is passed as nullopt, so Retryable judges only errors. A success, or an error it
    // rejects, ends the loop with that outcome.
    if (!http::Retryable(outcome ? std::nullopt : std::optional<Error>(outcome.error()))) break;
  }
  return outcome;
}

}  // namespace corvish::openapi::detail
