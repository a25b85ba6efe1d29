#pragma once
// Settings shared by several layers. Each has a built-in default and an environment
// override, read at every use so a test (or a user's shell) can change it without a rebuild.
#include <string>

namespace corvish::settings {

// The cloud's API domain, the common suffix of its service host names.
// VELTORA_CLOUD_API_DOMAIN, default "veltora-api.example".
std::string ApiDomain();

}  // namespace corvish::settings
