#pragma once
// The API host of a product when no endpoint is configured: product, optional suffix and
// network segments, the region for regional products, then the cloud's API domain.
#include <optional>
#include <string>

#include "common/error.h"

namespace corvish::openapi {

// Unset inputs count as "". Only the exact endpoint type "regional" puts the region into
// the host, and then an empty region is the error "RegionId is empty, please set a valid
// RegionId" (a plain error).
Result<std::string> GetEndpointRules(const std::optional<std::string>& product,
                                     const std::optional<std::string>& regionId,
                                     const std::optional<std::string>& endpointType,
                                     const std::optional<std::string>& network,
                                     const std::optional<std::string>& suffix);

}  // namespace corvish::openapi
