// The signature-v3 style: the whole Params record drives the request, the body is hashed
// into x-hvn-content-sha256, and the call is authorised by a bearer token or by the v3
// Authorization header.
#include "http/request.h"
#include "openapi/client.h"
#include "openapi/compose.h"
#include "openapi/response.h"
#include "openapi/retry_loop.h"
#include "runtime/body.h"
#include "runtime/convert.h"
#include "runtime/request_stamps.h"
#include "runtime/stream.h"
#include "runtime/validate.h"
#include "runtime/xml.h"
#include "signing/flatten.h"
#include "signing/params.h"
#include "signing/v3_authorization.h"

namespace corvish::openapi {

namespace {

// Used when the client sets no SignatureAlgorithm. The body hash and the Authorization header
// always use the same algorithm.
constexpr const char* kDefaultAlgorithm = "HVN3-HMAC-SHA256";
// The content type must match exactly, so "text/xml; charset=utf-8" with a space is read as JSON.
constexpr const char* kXmlErrorType = "text/xml;charset=utf-8";

struct Body {
  std::string bytes;
  std::optional<std::string> contentType;
};

// A stream wins over Body. With neither, there is no body and no content-type. Any ReqBodyType
// other than "json" sends a form, which requires the body to be a map.
Result<std::optional<Body>> ComposeBody(const Params& params, const OpenApiRequest& request) {
  if (request.Stream) {
    auto bytes = runtime::ReadAsBytes(request.Stream);
    if (!bytes) return Fail(bytes.error());
    return Body{std::move(bytes->data), "application/octet-stream"};
  }
  if (!detail::IsSet(request.Body)) return std::optional<Body>();
  if (params.ReqBodyType.value_or("") == "json") {
    return Body{runtime::ToJSONString(request.Body).value_or(""),
                "application/json; charset=utf-8"};
  }
  auto map = runtime::AssertAsMap(request.Body);
  if (!map) return Fail(map.error());
  return Body{signing::ToForm(*map), "application/x-www-form-urlencoded"};
}

// The error body of a v3 error answer: XML for exactly "text/xml;charset=utf-8", else JSON.
Result<runtime::Map> ReadErrorBody(http::Response& response) {
  auto type = response.Headers.find("content-type");
  if (type != response.Headers.end() && type->second == kXmlErrorType) {
    auto text = runtime::ReadAsString(response.Body);
    if (!text) return Fail(text.error());
    auto xml = runtime::ParseXml(*text);
    runtime::Value error;
    // A failed parse or a missing Error element leaves the value absent, so AssertAsMap fails.
    if (xml) {
      if (auto it = xml->find("Error"); it != xml->end()) error = it->second;
    }
    return runtime::AssertAsMap(error);
  }
  return detail::ReadJsonErrorBody(response);
}

}  // namespace

Result<CallResult> Client::DoRequest(const Params& params, const OpenApiRequest& request,
                                     const http::RuntimeOptions& runtime) {
  // Params are validated once, before the loop, where the Require marks are enforced.
  if (auto st = runtime::Validate(params); !st) return Fail(st.error());
  return detail::RunCall(
      *this, request, runtime, [&](const runtime::Map& runtimeMap) -> Result<CallResult> {
        http::Request req = http::NewRequest();
        req.Protocol = detail::ProtocolFor(*this, params.Protocol);
        req.Method = params.Method;
        req.Pathname = params.Pathname;
        if (request.Query) req.Query = *request.Query;

        req.Headers = runtime::StringMap{
            {"host", Endpoint},
            {"x-hvn-version", params.Version},
            {"x-hvn-action", params.Action},
            {"user-agent", detail::UserAgentFor(*this)},
            {"x-hvn-date", signing::GetTimestamp()},
            {"x-hvn-signature-nonce", runtime::GetNonce()},
            {"accept", "application/json"},
        };
        runtime::MergeOver(req.Headers, request.Headers);
        // Caller headers are merged first. For the RPC style only, the client's one-shot headers
        // are merged next and so win over the caller's, and they go with the first attempt only.
        if (params.Style.value_or("") == "RPC") {
          auto taken = std::move(Headers);
          Headers.reset();
          runtime::MergeOver(req.Headers, taken);
        }

        const std::string algorithm = SignatureAlgorithm.value_or(kDefaultAlgorithm);
        auto body = ComposeBody(params, request);
        if (!body) return Fail(body.error());
        // With no body the payload stays empty, and the hash of the empty string is still sent.
        std::string payload;
        if (*body) {
          payload = (*body)->bytes;
          req.Headers["content-type"] = (*body)->contentType;
        }
        // The hash is computed before signing because GetAuthorization takes it as an argument.
        const std::string hashed = signing::HexEncode(signing::Hash(payload, algorithm));
        req.Headers["x-hvn-content-sha256"] = hashed;
        if (*body) req.Body = runtime::MakeStringStream(std::move(payload));

        if (params.AuthType.value_or("") != "Anonymous") {
          // A bearer client sends only the token and reads no access keys.
          if (GetType() == "bearer") {
            req.Headers["x-hvn-bearer-token"] = GetBearerToken();
          } else {
            auto keys = detail::ReadKeys(*this);
            if (!keys) return Fail(keys.error());
            if (!keys->securityToken.empty()) {
              req.Headers["x-hvn-accesskey-id"] = keys->accessKeyId;
              req.Headers["x-hvn-security-token"] = keys->securityToken;
            }
            // The Authorization header is computed last, after every other header, since it signs
            // the request as built.
            req.Headers["Authorization"] = signing::GetAuthorization(
                req, algorithm, hashed, keys->accessKeyId, keys->accessKeySecret);
          }
        }

        auto response = http::DoRequest(req, &runtimeMap);
        if (!response) return Fail(response.error());
        const std::int64_t status = response->StatusCode.value_or(0);
        if (detail::IsErrorStatus(status)) {
          auto errorBody = ReadErrorBody(*response);
          if (!errorBody) return Fail(errorBody.error());
          (*errorBody)["statusCode"] = status;
          return Fail(
              detail::ErrorAnswer(status, std::move(*errorBody), detail::RequestIdNames::kTwo));
        }
        // A 204 is not special here, and its body is decoded by BodyType.
        return detail::DecodeBody(*response, params.BodyType);
      });
}

}  // namespace corvish::openapi
