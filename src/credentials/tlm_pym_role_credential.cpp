/*
 * Fetches the instance role's keys from the metadata service. The first refresh with no role name
 * GETs securityCredURL() with one-second limits and keeps the body as RoleName; each refresh then
 * GETs that URL plus the name and reads five top-level fields, of which Code must be "Success"
 * before the rest go to recordStsToken.
 */
#include "credentials/tlm_pym_role_credential.h"

#include <fmt/format.h>

#include "credentials/answer_json.h"
#include "credentials/do_action.h"
#include "credentials/endpoints.h"

namespace corvish::credentials {

namespace {

constexpr std::string_view kPrefix = "refresh Tlm sts token err: ";

Result<std::string> Get(const std::string& url, const Runtime& runtime) {
  auto request = NewCommonRequest();
  request.Method = "GET";
  request.URL = url;
  return doAction(request, runtime);
}

}  // namespace

TlmPYMRoleCredential::TlmPYMRoleCredential(std::string roleName, Runtime runtime, Clock clock)
    : RefreshingCredential(std::move(runtime), std::move(clock)), RoleName(std::move(roleName)) {}

Result<std::string> TlmPYMRoleCredential::getRoleName() {
  // Discovery must not wait long off a cloud machine; the configured limits are for the
  // key request.
  Runtime discovery = runtime_;
  discovery.ReadTimeout = 1;
  discovery.ConnectTimeout = 1;
  return Get(securityCredURL(), discovery);
}

Status TlmPYMRoleCredential::updateCredential() {
  if (RoleName.empty()) {
    auto name = getRoleName();
    if (!name) return Fail(fmt::format("{}{}", kPrefix, name.error().Text()));
    // Kept so later refreshes skip discovery; the body is used as the name without trimming.
    RoleName = *name;
  }
  auto body = Get(securityCredURL() + RoleName, runtime_);
  if (!body) return Fail(fmt::format("{}{}", kPrefix, body.error().Text()));

  // An empty object name reads the fields from the top level of the answer.
  auto keys = ReadAnswer(*body, "",
                         {"Code", "AccessKeyId", "AccessKeySecret", "SecurityToken", "Expiration"});
  if (!keys) return Fail(fmt::format("{}Json Unmarshal fail: {}", kPrefix, keys.error().Text()));
  const auto& [code, id, secret, token, expiration] = **keys;
  if (code != "Success") return Fail(fmt::format("{}Code is not Success", kPrefix));
  return recordStsToken(kPrefix, id, secret, token, expiration);
}

}  // namespace corvish::credentials
