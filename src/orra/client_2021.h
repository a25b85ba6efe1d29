#pragma once
// Operation client of the instance service, API version 2021-02-26: GetInstance only.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/error.h"
#include "http/runtime_options.h"
#include "openapi/config.h"
#include "orra/models_2021.h"
#include "orra/operation_client.h"

namespace corvish::orra::v20210226 {

class Client : public OperationClient {
 public:
  Result<GetInstanceResponse> GetInstance(const std::optional<std::string>& InstanceId);
  Result<GetInstanceResponse> GetInstanceWithOptions(const std::optional<std::string>& InstanceId,
                                                     const runtime::StringMap& headers,
                                                     const http::RuntimeOptions& runtime);
};

// The client is returned also when Init fails, together with that error.
std::pair<std::shared_ptr<Client>, Status> NewClient(openapi::Config* config);

}  // namespace corvish::orra::v20210226
