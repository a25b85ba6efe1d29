/*
 * Sets up the shared operation client and runs its calls. Init runs the core initialisation,
 * empties the endpoint rule, checks the config and stores the endpoint chosen by GetEndpoint.
 * OperationParams describes each GET call, and CallInto sends it and converts the result into a
 * model.
 */
#include "orra/operation_client.h"

#include "openapi/endpoint_rules.h"
#include "runtime/convert.h"

namespace corvish::orra {

Status OperationClient::Init(openapi::Config* config) {
  if (auto st = openapi::Client::Init(config); !st) return st;
  // Cleared after the core Init so that the endpoint choice below sees an empty rule.
  EndpointRule = "";
  if (auto st = CheckConfig(*config); !st) return st;
  auto endpoint =
      GetEndpoint(kProductId, RegionId, EndpointRule, Network, Suffix, EndpointMap, Endpoint);
  if (!endpoint) return Fail(endpoint.error());
  Endpoint = *endpoint;
  return {};
}

Result<std::optional<std::string>> OperationClient::GetEndpoint(
    const std::optional<std::string>& productId, const std::optional<std::string>& regionId,
    const std::optional<std::string>& endpointRule, const std::optional<std::string>& network,
    const std::optional<std::string>& suffix,
    const std::optional<std::map<std::string, std::string>>& endpointMap,
    const std::optional<std::string>& endpoint) {
  // A configured non-empty endpoint wins outright; for example, endpoint "h:8080" is returned
  // untouched even when the map has an entry for the region.
  if (endpoint && !endpoint->empty()) return endpoint;
  if (endpointMap) {
    // An unset region looks up the empty key; an entry with an empty host falls through to the
    // rules.
    auto it = endpointMap->find(regionId.value_or(""));
    if (it != endpointMap->end() && !it->second.empty()) return it->second;
  }
  auto host = openapi::GetEndpointRules(productId, regionId, endpointRule, network, suffix);
  if (!host) return Fail(host.error());
  return std::optional<std::string>(*host);
}

openapi::Params OperationParams(std::string action, std::string version, std::string pathname) {
  openapi::Params params;
  params.SetAction(std::move(action))
      .SetVersion(std::move(version))
      .SetProtocol("HTTPS")
      .SetPathname(std::move(pathname))
      .SetMethod("GET")
      .SetAuthType("AK")
      .SetStyle("ROA")
      .SetReqBodyType("json")
      .SetBodyType("json");
  return params;
}

Status CallInto(openapi::Client& client, const openapi::Params& params,
                const openapi::OpenApiRequest& request, const http::RuntimeOptions& runtime,
                runtime::Model& response) {
  auto result = client.CallApi(&params, request, runtime);
  if (!result) return Fail(result.error());
  // A conversion failure is returned as the call's status even though the call itself succeeded.
  return runtime::Convert(runtime::Value(std::move(*result)), response);
}

}  // namespace corvish::orra
