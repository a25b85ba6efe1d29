/*
 * Three fixed credential kinds: a key pair, a key pair with a security token, and a bearer token.
 * Each getter just returns a member, none ever fails, and no refresh happens; values that do not
 * apply to a kind come back as empty strings. GetType returns the same names the profile's type
 * option uses.
 */
#pragma once
// Credentials whose values are fixed at construction. Immutable, so any number of
// threads may read them at once.
#include <string>

#include "credentials/credential.h"

namespace corvish::credentials {

class AccessKeyCredential final : public Credential {
 public:
  AccessKeyCredential(std::string accessKeyId, std::string accessKeySecret)
      : AccessKeyId(std::move(accessKeyId)), AccessKeySecret(std::move(accessKeySecret)) {}
  Result<std::string> GetAccessKeyId() override { return AccessKeyId; }
  Result<std::string> GetAccessKeySecret() override { return AccessKeySecret; }
  std::string GetBearerToken() override { return ""; }
  // No token for this kind: the result is a success holding an empty string, not an error.
  Result<std::string> GetSecurityToken() override { return std::string(); }
  std::string GetType() override { return "access_key"; }

  const std::string AccessKeyId;
  const std::string AccessKeySecret;
};

class StsTokenCredential final : public Credential {
 public:
  StsTokenCredential(std::string accessKeyId, std::string accessKeySecret,
                     std::string securityToken)
      : AccessKeyId(std::move(accessKeyId)),
        AccessKeySecret(std::move(accessKeySecret)),
        SecurityToken(std::move(securityToken)) {}
  Result<std::string> GetAccessKeyId() override { return AccessKeyId; }
  Result<std::string> GetAccessKeySecret() override { return AccessKeySecret; }
  std::string GetBearerToken() override { return ""; }
  Result<std::string> GetSecurityToken() override { return SecurityToken; }
  std::string GetType() override { return "sts"; }

  const std::string AccessKeyId;
  const std::string AccessKeySecret;
  const std::string SecurityToken;
};

class BearerTokenCredential final : public Credential {
 public:
  explicit BearerTokenCredential(std::string token) : BearerToken(std::move(token)) {}
  // The key getters succeed with empty strings, so code that asks a bearer credential for keys
  // gets no error.
  Result<std::string> GetAccessKeyId() override { return std::string(); }
  Result<std::string> GetAccessKeySecret() override { return std::string(); }
  std::string GetBearerToken() override { return BearerToken; }
  Result<std::string> GetSecurityToken() override { return std::string(); }
  std::string GetType() override { return "bearer"; }

  const std::string BearerToken;
};

}  // namespace corvish::credentials
