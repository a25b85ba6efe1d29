#include "orra/endpoint_host.h"

#include <fmt/format.h>

#include "common/env.h"
#include "common/settings.h"

namespace corvish::orra {

std::string EndpointHost(const std::string& regionId) {
  if (std::string endpoint = env::Get("CORVISH_ENDPOINT"); !endpoint.empty()) return endpoint;
  // The region goes in as given: an empty one yields "qarm-orra.." and the call fails later.
  return fmt::format("qarm-orra.{}.{}", regionId, settings::ApiDomain());
}

}  // namespace corvish::orra
