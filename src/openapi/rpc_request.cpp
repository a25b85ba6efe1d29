// The RPC style: the operation, the signing parameters and the signature all travel in the
// query of "/"; a body is a form.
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
#include "signing/params.h"
#include "signing/roa_rpc_signature.h"

namespace corvish::openapi {

Result<CallResult> Client::DoRPCRequest(const Str& action, const Str& version, const Str& protocol,
                                        const Str& method, const Str& authType, const Str& bodyType,
                                        const OpenApiRequest& request,
                                        const http::RuntimeOptions& runtime) {
  return detail::RunCall(
      *this, request, runtime, [&](const runtime::Map& runtimeMap) -> Result<CallResult> {
        http::Request req = http::NewRequest();
        req.Protocol = detail::ProtocolFor(*this, protocol);
        req.Method = method;
        req.Pathname = "/";
        // The caller's query is merged over these defaults, so a caller can replace "Format" or
        // "Timestamp".
        req.Query = runtime::StringMap{
            {"Action", action},
            {"Format", "json"},
            {"Version", version},
            {"Timestamp", signing::GetTimestamp()},
            {"SignatureNonce", runtime::GetNonce()},
        };
        runtime::MergeOver(req.Query, request.Query);

        // The client's one-shot headers go with this attempt only.
        auto taken = std::move(Headers);
        // Moving out of an optional leaves it engaged with moved-from contents; reset empties it.
        // Only the first attempt sends these headers, and retries and later calls do not.
        Headers.reset();
        req.Headers = runtime::StringMap{
            {"host", Endpoint},
            {"x-hvn-version", version},
            {"x-hvn-action", action},
            {"user-agent", detail::UserAgentFor(*this)},
        };
        // The one-shot headers replace defaults of the same name.
        runtime::MergeOver(req.Headers, taken);

        std::optional<runtime::StringMap> bodyParams;
        if (detail::IsSet(request.Body)) {
          auto map = runtime::AssertAsMap(request.Body);
          if (!map) return Fail(map.error());
          runtime::StringMap flat = signing::Query(runtime::Value(std::move(*map)));
          runtime::Map form;
          for (auto& [name, value] : flat) {
            // A null body value becomes an empty string both in the sent form and in the signed
            // parameters.
            if (!value) value = "";
            form.emplace(name, *value);
          }
          req.Body = runtime::MakeStringStream(runtime::ToFormString(form));
          req.Headers["content-type"] = "application/x-www-form-urlencoded";
          // The flattened body is kept so its fields are signed together with the query.
          bodyParams = std::move(flat);
        }

        if (authType.value_or("") != "Anonymous") {
          auto keys = detail::ReadKeys(*this);
          if (!keys) return Fail(keys.error());
          if (!keys->securityToken.empty()) req.Query["SecurityToken"] = keys->securityToken;
          // These are set after the caller's query was merged, so they replace any caller values
          // of the same name.
          req.Query["SignatureMethod"] = "HMAC-SHA1";
          req.Query["SignatureVersion"] = "1.0";
          req.Query["AccessKeyId"] = keys->accessKeyId;
          // A caller's own Signature entry is replaced below, so it is not signed either.
          runtime::StringMap signedParams = req.Query;
          signedParams.erase("Signature");
          // Body fields are merged over the query in the signed set only. A body field named like
          // a query entry replaces that entry for signing, while the sent query keeps its own
          // value.
          runtime::MergeOver(signedParams, bodyParams);
          // An unset method is signed as an empty string.
          req.Query["Signature"] = signing::GetRPCSignature(signedParams, req.Method.value_or(""),
                                                            keys->accessKeySecret);
        }

        auto response = http::DoRequest(req, &runtimeMap);
        if (!response) return Fail(response.error());
        // Unlike ROA, a 204 is not special here, and its body is decoded by the body type.
        return detail::HandleResponse(*response, bodyType, /*headersOnly204=*/false,
                                      detail::RequestIdNames::kTwo);
      });
}

}  // namespace corvish::openapi
