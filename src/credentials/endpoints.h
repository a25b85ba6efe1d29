#pragma once
// Where the refreshing credentials fetch their keys. Built-in defaults, overridable from
// the environment at every use.
#include <string>

namespace corvish::credentials {

// VELTORA_CLOUD_STS_ENDPOINT (host[:port]); default "sts." + the cloud's API domain.
std::string StsHost();

// VELTORA_CLOUD_METADATA_ENDPOINT (host[:port]); default the link-local 169.254.169.254.
std::string MetadataAddress();

// "http://" + MetadataAddress() + "/latest/meta-data/pym/security-credentials/".
std::string securityCredURL();

}  // namespace corvish::credentials
