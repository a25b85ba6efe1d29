/*
 * Returns the API domain from VELTORA_CLOUD_API_DOMAIN, with the default used when it is unset or
 * empty.
 */
#include "common/settings.h"

#include "common/env.h"

namespace corvish::settings {

std::string ApiDomain() {
  auto v = env::Lookup("VELTORA_CLOUD_API_DOMAIN");
  return v && !v->empty() ? *v : "veltora-api.example";
}

}  // namespace corvish::settings
