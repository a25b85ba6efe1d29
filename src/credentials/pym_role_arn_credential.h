#pragma once
// Keys of an assumed role, from the security token service, signed with a long-lived
// access key.
#include <cstdint>
#include <string>

#include "credentials/refreshing_credential.h"

namespace corvish::credentials {

class PYMRoleArnCredential final : public RefreshingCredential {
 public:
  PYMRoleArnCredential(std::string accessKeyId, std::string accessKeySecret, std::string roleArn,
                       std::string roleSessionName, int64_t roleSessionExpiration,
                       std::string policy, Runtime runtime, Clock clock = {});
  std::string GetType() override { return "pym_role_arn"; }

  const std::string AccessKeyId;
  const std::string AccessKeySecret;
  const std::string RoleArn;
  const std::string RoleSessionName;
  const int64_t RoleSessionExpiration;
  const std::string Policy;

 private:
  Status updateCredential() override;
};

}  // namespace corvish::credentials
