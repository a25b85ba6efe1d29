#pragma once
// Operation client of the instance service, API version 2021-02-26: GetInstance only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/error.h"
#include "http/runtime_options.h"
#include "openapi/client.h"
#include "openapi/config.h"
#include "orra/models_2021.h"

namespace corvish::orra::v20210226 {

class Client : public openapi::Client {
 public:
  // Core Init, then the product's endpoint choice; an endpoint must be configured.
  Status Init(openapi::Config* config);

  Result<std::optional<std::string>> GetEndpoint(
      const std::optional<std::string>& productId, const std::optional<std::string>& regionId,
      const std::optional<std::string>& endpointRule, const std::optional<std::string>& network,
      const std::optional<std::string>& suffix,
      const std::optional<std::map<std::string, std::string>>& endpointMap,
      const std::optional<std::string>& endpoint);

  Result<GetInstanceResponse> GetInstance(const std::optional<std::string>& InstanceId);
  Result<GetInstanceResponse> GetInstanceWithOptions(const std::optional<std::string>& InstanceId,
                                                     const runtime::StringMap& headers,
                                                     const http::RuntimeOptions& runtime);
};

// The client is returned also when Init fails, together with that error.
std::pair<std::shared_ptr<Client>, Status> NewClient(openapi::Config* config);

}  // namespace corvish::orra::v20210226
