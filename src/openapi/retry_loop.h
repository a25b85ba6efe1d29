#pragma once
// The frame every request style runs a call in: the runtime map from the per-call options
// and the client's settings, and the retry loop around the style's attempts.
#include <cstdint>
#include <functional>

#include "common/error.h"
#include "http/runtime_options.h"
#include "openapi/client.h"
#include "runtime/value.h"

namespace corvish::openapi::detail {

// Per setting: the call's option when set (a set 0 or "" included), else the client's,
// else the default. Also the retry and backoff maps.
runtime::Map BuildRuntimeMap(const Client& client, const http::RuntimeOptions& runtime);

// Validates the request record and the runtime options, builds the runtime map and runs
// `attempt` until an outcome is not worth another try or the retry rules refuse one; the
// outcome of the last attempt is the call's.
using Attempt = std::function<Result<CallResult>(const runtime::Map& runtimeMap)>;
Result<CallResult> RunCall(Client& client, const OpenApiRequest& request,
                           const http::RuntimeOptions& runtime, const Attempt& attempt);

}  // namespace corvish::openapi::detail
