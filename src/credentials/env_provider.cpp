/*
 * Builds an access-key config from two environment variables. It returns no config when either is
 * unset and an error when either is set but empty.
 */
#include "common/env.h"
#include "credentials/provider.h"

namespace corvish::credentials {

Result<std::optional<Config>> envProvider::resolve() const {
  // The id variable's name ends in "Id", exactly so.
  auto id = env::Lookup("VELTORA_CLOUD_ACCESS_KEY_Id");
  auto secret = env::Lookup("VELTORA_CLOUD_ACCESS_KEY_SECRET");
  // With only one of the two set, the provider yields no config rather than an error, so the chain
  // moves on.
  if (!id || !secret) return std::nullopt;
  if (id->empty()) return Fail("VELTORA_CLOUD_ACCESS_KEY_Id cannot be empty");
  if (secret->empty()) return Fail("VELTORA_CLOUD_ACCESS_KEY_SECRET cannot be empty");
  return Config().SetType("access_key").SetAccessKeyId(*id).SetAccessKeySecret(*secret);
}

}  // namespace corvish::credentials
