#pragma once
// What both API versions' operation clients share: the product's initialisation, its
// endpoint choice and the call-then-convert step. An operation client is the API client
// core with the product's operations added.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/error.h"
#include "http/runtime_options.h"
#include "openapi/client.h"
#include "openapi/config.h"
#include "openapi/params.h"
#include "runtime/model.h"

namespace corvish::orra {

inline constexpr const char* kProductId = "qarm-orra";

// The base of each API version's client, which adds the operations.
class OperationClient : public openapi::Client {
 public:
  // Core Init, an empty endpoint rule (so an endpoint must be configured), CheckConfig,
  // then the endpoint choice.
  Status Init(openapi::Config* config);

  // The configured endpoint, else the region's entry of `endpointMap`, else the endpoint
  // rule.
  Result<std::optional<std::string>> GetEndpoint(
      const std::optional<std::string>& productId, const std::optional<std::string>& regionId,
      const std::optional<std::string>& endpointRule, const std::optional<std::string>& network,
      const std::optional<std::string>& suffix,
      const std::optional<std::map<std::string, std::string>>& endpointMap,
      const std::optional<std::string>& endpoint);
};

// A new client of one API version, initialised; it is returned also when Init fails,
// together with that error.
template <class VersionClient>
std::pair<std::shared_ptr<VersionClient>, Status> NewOperationClient(openapi::Config* config) {
  auto client = std::make_shared<VersionClient>();
  Status st = client->Init(config);
  return {client, st};
}

// Descriptor of one GET call of the service: signature-v3 ROA form, JSON both ways.
openapi::Params OperationParams(std::string action, std::string version, std::string pathname);

// Runs the call and converts its result map into `response`.
Status CallInto(openapi::Client& client, const openapi::Params& params,
                const openapi::OpenApiRequest& request, const http::RuntimeOptions& runtime,
                runtime::Model& response);

}  // namespace corvish::orra
