#pragma once
// Keys of the virtual machine's instance role, from the instance metadata service.
#include <string>

#include "credentials/refreshing_credential.h"

namespace corvish::credentials {

class TlmPYMRoleCredential final : public RefreshingCredential {
 public:
  // An empty role name is discovered from the metadata service at the first refresh.
  TlmPYMRoleCredential(std::string roleName, Runtime runtime, Clock clock = {});
  std::string GetType() override { return "tlm_pym_role"; }

  std::string RoleName;

 private:
  Status updateCredential() override;
  Result<std::string> getRoleName();
};

}  // namespace corvish::credentials
