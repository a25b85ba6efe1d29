#include "credentials/pym_role_arn_credential.h"

#include <fmt/format.h>

#include "credentials/answer_json.h"
#include "credentials/endpoints.h"
#include "credentials/mask.h"
#include "credentials/sts_exchange.h"

namespace corvish::credentials {

namespace {
constexpr std::string_view kPrefix = "refresh RoleArn sts token err: ";
}

PYMRoleArnCredential::PYMRoleArnCredential(std::string accessKeyId, std::string accessKeySecret,
                                           std::string roleArn, std::string roleSessionName,
                                           int64_t roleSessionExpiration, std::string policy,
                                           Runtime runtime, Clock clock)
    : RefreshingCredential(std::move(runtime), std::move(clock)),
      AccessKeyId(std::move(accessKeyId)),
      AccessKeySecret(std::move(accessKeySecret)),
      RoleArn(std::move(roleArn)),
      RoleSessionName(std::move(roleSessionName)),
      RoleSessionExpiration(roleSessionExpiration),
      Policy(std::move(policy)) {}

Status PYMRoleArnCredential::updateCredential() {
  auto duration = SessionDuration(RoleSessionExpiration);
  if (!duration) {
    return Fail(
        "[InvalidParam]:Assume Role session duration should be in the range of 15min - 1Hr");
  }
  std::map<std::string, std::string> params = {
      {"AccessKeyId", AccessKeyId},
      {"Action", "AssumeRole"},
      {"Format", "JSON"},
      {"DurationSeconds", std::to_string(*duration)},
      {"RoleArn", RoleArn},
      {"RoleSessionName", RoleSessionName},
      {"SignatureMethod", "HMAC-SHA1"},
      {"SignatureVersion", "1.0"},
      {"Version", "2015-04-01"},
  };
  if (!Policy.empty()) params["Policy"] = Policy;
  // The host setting of the network settings does not apply to role assumption.
  auto body = CallSts(
      StsHost(), std::move(params),
      [this](const std::string& s) -> Result<std::string> {
        return ShaHmac1(s, AccessKeySecret + "&");
      },
      runtime_);
  if (!body) return Fail(fmt::format("{}{}", kPrefix, body.error().Text()));

  auto answer = ParseAnswer(*body);
  if (!answer)
    return Fail(fmt::format("{}Json.Unmarshal fail: {}", kPrefix, answer.error().Text()));
  const auto* envelope = FindMember(*answer, "Credentials");
  if (envelope == nullptr || envelope->is_null()) {
    return Fail(fmt::format("{}Credentials is empty", kPrefix));
  }
  if (!envelope->is_object()) {
    return Fail(fmt::format("{}Json.Unmarshal fail: member Credentials is a JSON {}, not an object",
                            kPrefix, envelope->type_name()));
  }
  std::string values[4];
  const char* names[4] = {"AccessKeyId", "AccessKeySecret", "SecurityToken", "Expiration"};
  for (int i = 0; i < 4; ++i) {
    auto v = StringMember(*envelope, names[i]);
    if (!v) return Fail(fmt::format("{}Json.Unmarshal fail: {}", kPrefix, v.error().Text()));
    values[i] = std::move(*v);
  }
  const auto& [id, secret, token, expiration] = values;
  if (id.empty() || secret.empty() || token.empty() || expiration.empty()) {
    return Fail(
        fmt::format("{}AccessKeyId: {}, AccessKeySecret: {}, SecurityToken: {}, Expiration: {}",
                    kPrefix, id, MaskSecret(secret), MaskSecret(token), expiration));
  }
  return recordRefresh(kPrefix, expiration, sessionCredential{id, secret, token});
}

}  // namespace corvish::credentials
