// The ROA styles: path, method and headers signed with HMAC-SHA1 into the authorization
// header; the body is JSON text (DoROARequest) or a form (DoROARequestWithForm).
#include "http/request.h"
#include "openapi/client.h"
#include "openapi/compose.h"
#include "openapi/response.h"
#include "openapi/retry_loop.h"
#include "runtime/body.h"
#include "runtime/convert.h"
#include "runtime/request_stamps.h"
#include "runtime/stream.h"
#include "signing/flatten.h"
#include "signing/roa_rpc_signature.h"

namespace corvish::openapi {

namespace {

using Str = std::optional<std::string>;

// Selects both how the body is encoded and which request id names an error answer accepts.
enum class BodyForm { kJson, kForm };

// Holds references to DoROARequest's arguments. It stays valid because RunCall runs every attempt
// before the method returns.
struct RoaCall {
  BodyForm form;
  const Str& action;
  const Str& version;
  const Str& protocol;
  const Str& method;
  const Str& authType;
  const Str& pathname;
  const Str& bodyType;
  const OpenApiRequest& request;
};

Result<CallResult> RoaAttempt(Client& client, const RoaCall& call, const runtime::Map& runtimeMap) {
  // A fresh request per attempt gives every retry a new date and nonce.
  http::Request req = http::NewRequest();
  req.Protocol = detail::ProtocolFor(client, call.protocol);
  req.Method = call.method;
  req.Pathname = call.pathname;
  req.Headers = runtime::StringMap{
      {"date", runtime::GetDateUTCString()},
      {"host", client.Endpoint},
      {"accept", "application/json"},
      {"x-hvn-signature-nonce", runtime::GetNonce()},
      {"x-hvn-signature-method", "HMAC-SHA1"},
      {"x-hvn-signature-version", "1.0"},
      {"x-hvn-version", call.version},
      {"x-hvn-action", call.action},
      {"user-agent", detail::UserAgentFor(client)},
  };
  // Caller headers replace defaults of the same name; for example, a caller's "accept" replaces
  // application/json.
  runtime::MergeOver(req.Headers, call.request.Headers);

  if (detail::IsSet(call.request.Body)) {
    if (call.form == BodyForm::kJson) {
      // A body that cannot be written as JSON is sent as empty text instead of failing the call.
      req.Body = runtime::MakeStringStream(runtime::ToJSONString(call.request.Body).value_or(""));
      // Content-type is set after the merge, so whenever a body is sent it overrides a caller's
      // content-type.
      req.Headers["content-type"] = "application/json; charset=utf-8";
    } else {
      auto map = runtime::AssertAsMap(call.request.Body);
      if (!map) return Fail(map.error());
      req.Body = runtime::MakeStringStream(signing::ToForm(*map));
      req.Headers["content-type"] = "application/x-www-form-urlencoded";
    }
  }
  // ROA has no default query; the caller's map is used whole.
  if (call.request.Query) req.Query = *call.request.Query;

  if (call.authType.value_or("") != "Anonymous") {
    auto keys = detail::ReadKeys(client);
    if (!keys) return Fail(keys.error());
    // The access key id header goes out only together with a security token.
    if (!keys->securityToken.empty()) {
      req.Headers["x-hvn-accesskey-id"] = keys->accessKeyId;
      req.Headers["x-hvn-security-token"] = keys->securityToken;
    }
    // Signing comes after every header is set because the string to sign is built from the
    // request. A header added after this point would not be covered.
    const std::string signature =
        signing::GetROASignature(signing::GetStringToSign(req), keys->accessKeySecret);
    req.Headers["authorization"] = "hvn " + keys->accessKeyId + ":" + signature;
  }

  auto response = http::DoRequest(req, &runtimeMap);
  if (!response) return Fail(response.error());
  // Only the JSON variant also accepts the request id under "requestid"; both variants return only
  // the headers for a 204.
  return detail::HandleResponse(*response, call.bodyType, /*headersOnly204=*/true,
                                call.form == BodyForm::kJson
                                    ? detail::RequestIdNames::kWithLowerCase
                                    : detail::RequestIdNames::kTwo);
}

}  // namespace

Result<CallResult> Client::DoROARequest(const Str& action, const Str& version, const Str& protocol,
                                        const Str& method, const Str& authType, const Str& pathname,
                                        const Str& bodyType, const OpenApiRequest& request,
                                        const http::RuntimeOptions& runtime) {
  const RoaCall call{BodyForm::kJson, action,   version,  protocol, method,
                     authType,        pathname, bodyType, request};
  return detail::RunCall(*this, request, runtime,
                         [&](const runtime::Map& map) { return RoaAttempt(*this, call, map); });
}

Result<CallResult> Client::DoROARequestWithForm(const Str& action, const Str& version,
                                                const Str& protocol, const Str& method,
                                                const Str& authType, const Str& pathname,
                                                const Str& bodyType, const OpenApiRequest& request,
                                                const http::RuntimeOptions& runtime) {
  const RoaCall call{BodyForm::kForm, action,   version,  protocol, method,
                     authType,        pathname, bodyType, request};
  return detail::RunCall(*this, request, runtime,
                         [&](const runtime::Map& map) { return RoaAttempt(*this, call, map); });
}

}  // namespace corvish::openapi
