#include <memory>

#include "credentials/credential.h"
#include "credentials/private_key_file.h"
#include "credentials/provider.h"
#include "credentials/pym_role_arn_credential.h"
#include "credentials/rsa_key_pair_credential.h"
#include "credentials/static_credentials.h"
#include "credentials/tlm_pym_role_credential.h"

namespace corvish::credentials {

namespace {

const std::string& Str(const std::optional<std::string>& v) {
  static const std::string kEmpty;
  return v ? *v : kEmpty;
}
int64_t Int(const std::optional<int64_t>& v) { return v.value_or(0); }

Runtime NetworkSettings(const Config& c) {
  return NewRuntime(Int(c.Timeout), Int(c.ConnectTimeout), Str(c.Proxy), Str(c.Host));
}

// Required fields of a kind, checked in order; the first empty one names the error.
using Field = std::optional<std::string> Config::*;
struct Required {
  Field field;
  const char* message;
};

std::optional<Error> Check(const Config& c, std::initializer_list<Required> required) {
  for (const auto& r : required) {
    if (Str(c.*(r.field)).empty()) return Error(r.message);
  }
  return std::nullopt;
}

constexpr Required kId{&Config::AccessKeyId, "AccessKeyId cannot be empty"};
constexpr Required kSecret{&Config::AccessKeySecret, "AccessKeySecret cannot be empty"};

using Built = Result<std::shared_ptr<Credential>>;

Built Build(const Config& c) {
  const std::string& type = Str(c.Type);
  if (type == "access_key") {
    if (auto e = Check(c, {kId, kSecret})) return Fail(*e);
    return std::make_shared<AccessKeyCredential>(*c.AccessKeyId, *c.AccessKeySecret);
  }
  if (type == "sts") {
    if (auto e =
            Check(c, {kId, kSecret, {&Config::SecurityToken, "SecurityToken cannot be empty"}}))
      return Fail(*e);
    return std::make_shared<StsTokenCredential>(*c.AccessKeyId, *c.AccessKeySecret,
                                                *c.SecurityToken);
  }
  if (type == "bearer") {
    if (auto e = Check(c, {{&Config::BearerToken, "BearerToken cannot be empty"}})) return Fail(*e);
    return std::make_shared<BearerTokenCredential>(*c.BearerToken);
  }
  if (type == "tlm_pym_role") {
    return std::make_shared<TlmPYMRoleCredential>(Str(c.RoleName), NetworkSettings(c));
  }
  if (type == "pym_role_arn") {
    if (auto e = Check(c, {kSecret,
                           {&Config::RoleArn, "RoleArn cannot be empty"},
                           {&Config::RoleSessionName, "RoleSessionName cannot be empty"},
                           kId}))
      return Fail(*e);
    return std::make_shared<PYMRoleArnCredential>(*c.AccessKeyId, *c.AccessKeySecret, *c.RoleArn,
                                                  *c.RoleSessionName, Int(c.RoleSessionExpiration),
                                                  Str(c.Policy), NetworkSettings(c));
  }
  if (type == "rsa_key_pair") {
    if (auto e = Check(c, {{&Config::PrivateKeyFile, "PrivateKeyFile cannot be empty"},
                           {&Config::PublicKeyId, "PublicKeyId cannot be empty"}}))
      return Fail(*e);
    auto key = ReadPrivateKeyFile(*c.PrivateKeyFile);
    if (!key) return Fail(key.error());
    return std::make_shared<RsaKeyPairCredential>(*key, *c.PublicKeyId, Int(c.SessionExpiration),
                                                  NetworkSettings(c));
  }
  // "bearer" is accepted above although this established text does not list it.
  return Fail(
      "Invalid type option, support: access_key, sts, tlm_pym_role, pym_role_arn, rsa_key_pair");
}

}  // namespace

Result<std::shared_ptr<Credential>> NewCredential(const std::optional<Config>& config) {
  if (config) return Build(*config);
  auto resolved = defaultChain().resolve();
  if (!resolved) return Fail(resolved.error());
  if (!*resolved) return Fail("No credential found");
  return Build(**resolved);
}

}  // namespace corvish::credentials
