#pragma once
// The signed GET both security-token-service kinds send.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/error.h"
#include "credentials/utils.h"

namespace corvish::credentials {

// 0 or less means an hour; 900..3600 is taken as is; anything else is refused.
std::optional<int64_t> SessionDuration(int64_t seconds);

using Signer = std::function<Result<std::string>(const std::string& stringToSign)>;

// Adds Timestamp and SignatureNonce to `params`, signs them, sends
// "https://domain/?query" and returns the answer body of a 200.
Result<std::string> CallSts(const std::string& domain, std::map<std::string, std::string> params,
                            const Signer& sign, const Runtime& runtime);

}  // namespace corvish::credentials
