#pragma once
// What both API versions' operation clients share: the product's initialisation, its
// endpoint choice and the call-then-convert step. An operation client is the API client
// core with the product's operations added.
#include <map>
#include <optional>
#include <string>

#include "common/error.h"
#include "http/runtime_options.h"
#include "openapi/client.h"
#include "openapi/config.h"
#include "openapi/params.h"
#include "runtime/model.h"

namespace corvish::orra {

inline constexpr const char* kProductId = "qarm-orra";

// The configured endpoint, else the region's entry of `endpointMap`, else the endpoint rule.
Result<std::optional<std::string>> GetEndpoint(
    const std::optional<std::string>& productId, const std::optional<std::string>& regionId,
    const std::optional<std::string>& endpointRule, const std::optional<std::string>& network,
    const std::optional<std::string>& suffix,
    const std::optional<std::map<std::string, std::string>>& endpointMap,
    const std::optional<std::string>& endpoint);

// Core Init, an empty endpoint rule (so an endpoint must be configured), CheckConfig,
// then the endpoint choice.
Status InitOperationClient(openapi::Client& client, openapi::Config* config);

// Descriptor of one GET call of the service: signature-v3 ROA form, JSON both ways.
openapi::Params OperationParams(std::string action, std::string version, std::string pathname);

// Runs the call and converts its result map into `response`.
Status CallInto(openapi::Client& client, const openapi::Params& params,
                const openapi::OpenApiRequest& request, const http::RuntimeOptions& runtime,
                runtime::Model& response);

}  // namespace corvish::orra
