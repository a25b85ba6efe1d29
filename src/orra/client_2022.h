#pragma once
// Operation client of the instance service, API version 2022-01-01: GetToken, GetInstance.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/error.h"
#include "http/runtime_options.h"
#include "openapi/config.h"
#include "orra/models_2022.h"
#include "orra/operation_client.h"

namespace corvish::orra::v20220101 {

class Client : public OperationClient {
 public:
  Result<GetTokenResponse> GetToken(const GetTokenRequest& request);
  Result<GetTokenResponse> GetTokenWithOptions(const GetTokenRequest& request,
                                               const runtime::StringMap& headers,
                                               const http::RuntimeOptions& runtime);

  Result<GetInstanceResponse> GetInstance(const std::optional<std::string>& InstanceId);
  Result<GetInstanceResponse> GetInstanceWithOptions(const std::optional<std::string>& InstanceId,
                                                     const runtime::StringMap& headers,
                                                     const http::RuntimeOptions& runtime);
};

// The client is returned also when Init fails, together with that error.
std::pair<std::shared_ptr<Client>, Status> NewClient(openapi::Config* config);

}  // namespace corvish::orra::v20220101
