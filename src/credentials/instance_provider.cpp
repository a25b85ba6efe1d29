#include "common/env.h"
#include "credentials/provider.h"

namespace corvish::credentials {

Result<std::optional<Config>> instanceCredentialsProvider::resolve() const {
  // Present even with an empty value: the role name is then discovered at first use.
  auto role = env::Lookup("VELTORA_CLOUD_TLM_METADATA");
  if (!role) return std::nullopt;
  return Config().SetType("tlm_pym_role").SetRoleName(*role);
}

}  // namespace corvish::credentials
