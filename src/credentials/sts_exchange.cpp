/*
 * Shared by the assumed-role and key-pair kinds: SessionDuration normalises the requested session
 * length, and CallSts turns a parameter map into a signed HTTPS GET whose signature comes from the
 * caller's Signer.
 */
#include "credentials/sts_exchange.h"

#include "credentials/common_request.h"
#include "credentials/do_action.h"
#include "runtime/request_stamps.h"
#include "signing/params.h"

namespace corvish::credentials {

std::optional<int64_t> SessionDuration(int64_t seconds) {
  if (seconds <= 0) return 3600;
  if (seconds >= 900 && seconds <= 3600) return seconds;
  return std::nullopt;
}

Result<std::string> CallSts(const std::string& domain, std::map<std::string, std::string> params,
                            const Signer& sign, const Runtime& runtime) {
  auto request = NewCommonRequest();
  request.Scheme = "HTTPS";
  request.Method = "GET";
  request.Domain = domain;
  request.QueryParams = std::move(params);
  request.QueryParams["Timestamp"] = signing::GetTimestamp();
  auto nonce = runtime::GetNonce();
  // Without a nonce the request is not sent.
  if (!nonce) return Fail("cannot read the secure random source");
  request.QueryParams["SignatureNonce"] = *nonce;
  // Timestamp and nonce are added before signing so the signature covers them; Signature itself is
  // added after.
  auto signature = sign(request.BuildStringToSign());
  if (!signature) return Fail(signature.error());
  request.QueryParams["Signature"] = *signature;
  request.Headers["Host"] = domain;
  request.Headers["Accept-Encoding"] = "identity";
  request.BuildURL();
  return doAction(request, runtime);
}

}  // namespace corvish::credentials
