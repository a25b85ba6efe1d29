/*
 * Resolves the STS host and the metadata address from the environment at each call, falling back
 * to built-in defaults. It builds the metadata credentials URL from that address.
 */
#include "credentials/endpoints.h"

#include "common/env.h"
#include "common/settings.h"

namespace corvish::credentials {

namespace {

std::string Setting(const char* name, std::string fallback) {
  auto v = env::Lookup(name);
  // A variable that is set but empty counts as unset, so the fallback is used.
  return v && !v->empty() ? *v : fallback;
}

}  // namespace

std::string StsHost() {
  return Setting("VELTORA_CLOUD_STS_ENDPOINT", "sts." + settings::ApiDomain());
}

std::string MetadataAddress() {
  return Setting("VELTORA_CLOUD_METADATA_ENDPOINT", "169.254.169.254");
}

std::string securityCredURL() {
  return "http://" + MetadataAddress() + "/latest/meta-data/pym/security-credentials/";
}

}  // namespace corvish::credentials
