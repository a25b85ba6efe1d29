/*
 * Fetches the keys of an assumed role from the security token service. updateCredential checks the
 * session length, builds an AssumeRole query, has CallSts sign it with the long-lived secret and
 * send it, then takes four fields from the answer's Credentials object and hands them to
 * recordStsToken, which stores them in the base class. Every failure text starts with kPrefix.
 */
#include "credentials/pym_role_arn_credential.h"

#include <fmt/format.h>

#include "credentials/answer_json.h"
#include "credentials/endpoints.h"
#include "credentials/sts_exchange.h"
#include "signing/roa_rpc_signature.h"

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
  // SessionDuration maps 0 to 3600, keeps 1200 as it is and refuses 600 or 4000, which ends the
  // refresh before any request.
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
  // An empty Policy leaves the parameter out of the query, and so out of the signed string.
  if (!Policy.empty()) params["Policy"] = Policy;
  // The host setting of the network settings does not apply to role assumption.
  auto body = CallSts(
      StsHost(), std::move(params),
      [this](const std::string& s) -> Result<std::string> {
        return signing::sign(s, AccessKeySecret, "&");
      },
      runtime_);
  if (!body) return Fail(fmt::format("{}{}", kPrefix, body.error().Text()));

  auto keys = ReadAnswer(*body, "Credentials",
                         {"AccessKeyId", "AccessKeySecret", "SecurityToken", "Expiration"});
  // Three outcomes: an unreadable body, an answer without Credentials, and the four values, which
  // may still be empty.
  if (!keys) return Fail(fmt::format("{}Json.Unmarshal fail: {}", kPrefix, keys.error().Text()));
  if (!*keys) return Fail(fmt::format("{}Credentials is empty", kPrefix));
  const auto& [id, secret, token, expiration] = **keys;
  return recordStsToken(kPrefix, id, secret, token, expiration);
}

}  // namespace corvish::credentials
