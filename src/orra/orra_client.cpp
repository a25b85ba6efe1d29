/*
 * Builds the two instance service clients from the user's keys and region, and turns their answers
 * into values or errors. Init must run before any call: it builds a config from the keys, the
 * region, the region's endpoint host and an optional read timeout, then stores the versioned
 * client in ORRA, which every call goes through. Each call holds an http::AnswerTurnScope while
 * the request runs and its answer becomes models. On the 2022 client, a missing body or a Success
 * other than true becomes a ServiceRefusal carrying the service's code and message. The legacy
 * client hands its body back without checks.
 */
#include "orra/orra_client.h"

#include <fmt/format.h>

#include "common/redact.h"
#include "http/answer_turn.h"
#include "openapi/config.h"
#include "orra/call_timeout.h"
#include "orra/endpoint_host.h"
#include "runtime/sdk_error.h"
#include "runtime/utf8.h"

namespace corvish::orra {

namespace {

// Fails only when the call timeout setting cannot be read; keys, region and endpoint are set
// without checks.
Result<openapi::Config> MakeConfig(const std::string& accessKeyId,
                                   const std::string& accessKeySecret, const std::string& stsToken,
                                   const std::string& regionId) {
  openapi::Config config;
  config.SetAccessKeyId(accessKeyId)
      .SetAccessKeySecret(accessKeySecret)
      .SetSecurityToken(stsToken)
      .SetRegionId(regionId)
      .SetEndpoint(EndpointHost(regionId));
  auto timeout = CallTimeoutMs();
  if (!timeout) return Fail(timeout.error());
  // The result holds an optional: when no timeout is configured, the config keeps its default read
  // timeout.
  if (*timeout) config.SetReadTimeout(**timeout);
  return config;
}

// The service's own words for a refusal; an answer without them still says what failed.
Error Refused(std::string_view what, const std::optional<std::string>& code,
              const std::optional<std::string>& message) {
  // An unset code or message shows as empty text, so a body with neither reads
  // "getAccessTokenFailed:-". Long values are cut to kMaxShownFieldBytes.
  auto shown = [](const std::optional<std::string>& s) {
    return runtime::CutForMessage(s.value_or(""), runtime::kMaxShownFieldBytes);
  };
  return Error(std::make_shared<ServiceRefusal>(std::string(what), shown(code), shown(message)));
}

}  // namespace

Client NewClient(std::string accessKeyId, std::string accessKeySecret, std::string stsToken,
                 std::string regionId) {
  // ORRA stays null until Init runs, so Init must come before GetToken or GetInstance.
  return Client{nullptr, std::move(accessKeyId), std::move(accessKeySecret), std::move(stsToken),
                std::move(regionId)};
}

LegacyClient NewLegacyClient(std::string accessKeyId, std::string accessKeySecret,
                             std::string stsToken, std::string regionId) {
  return LegacyClient{nullptr, std::move(accessKeyId), std::move(accessKeySecret),
                      std::move(stsToken), std::move(regionId)};
}

Status Client::Init() {
  auto config = MakeConfig(accessKeyId, accessKeySecret, stsToken, regionId);
  if (!config) return Fail(config.error());
  // The build status is returned unchanged; callers must check it before using ORRA.
  auto [client, status] = v20220101::NewClient(&*config);
  ORRA = std::move(client);
  return status;
}

Result<std::string> Client::GetToken(const std::string& instanceId, std::int32_t expireTime) {
  // The turn on large answers also covers making models of the answer.
  http::AnswerTurnScope large_answers;
  v20220101::GetTokenRequest request;
  request.SetExpireTime(expireTime).SetInstanceId(instanceId);
  auto response = ORRA->GetToken(request);
  if (!response) return Fail(response.error());
  const auto& body = response->Body;
  // Comparing with true makes an unset Success flag a refusal as well as an explicit false.
  if (!body || body->Success != true) {
    return Fail(Refused("getAccessTokenFailed", body ? body->Code : std::nullopt,
                        body ? body->Message : std::nullopt));
  }
  // A success without a token cannot open the tunnel; say so rather than send an empty cookie.
  if (!body->Token || body->Token->empty()) {
    // The service's code is kept, but its message is replaced, because nothing failed by the
    // service's own account.
    return Fail(Refused("getAccessTokenFailed", body->Code, "the answer carries no token"));
  }
  // The token is registered for redaction before it is handed out.
  redact::Register(*body->Token, redact::Keep::kRecent);
  return *body->Token;
}

Result<std::shared_ptr<v20220101::GetInstanceResponseBody>> Client::GetInstance(
    const std::string& instanceId) {
  http::AnswerTurnScope large_answers;
  auto response = ORRA->GetInstance(instanceId);
  if (!response) return Fail(response.error());
  const auto& body = response->Body;
  if (!body || body->Success != true) {
    return Fail(Refused("getInstanceInfoFailed", body ? body->Code : std::nullopt,
                        body ? body->Message : std::nullopt));
  }
  // The shared body goes back as it is, with Success known to be true.
  return body;
}

Status LegacyClient::Init() {
  auto config = MakeConfig(accessKeyId, accessKeySecret, stsToken, regionId);
  if (!config) return Fail(config.error());
  auto [client, status] = v20210226::NewClient(&*config);
  ORRA = std::move(client);
  return status;
}

Result<std::shared_ptr<v20210226::GetInstanceResponseBody>> LegacyClient::GetInstance(
    const std::string& instanceId) {
  http::AnswerTurnScope large_answers;
  auto response = ORRA->GetInstance(instanceId);
  if (!response) return Fail(response.error());
  // No Success check here: a missing body comes back as a null pointer inside a success.
  return response->Body;
}

}  // namespace corvish::orra
