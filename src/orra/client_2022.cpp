#include "orra/client_2022.h"

#include "orra/operation_client.h"
#include "runtime/validate.h"
#include "signing/flatten.h"
#include "signing/params.h"

namespace corvish::orra::v20220101 {

namespace {
constexpr const char* kVersion = "2022-01-01";
}

std::pair<std::shared_ptr<Client>, Status> NewClient(openapi::Config* config) {
  auto client = std::make_shared<Client>();
  Status st = client->Init(config);
  return {client, st};
}

Status Client::Init(openapi::Config* config) { return InitOperationClient(*this, config); }

Result<std::optional<std::string>> Client::GetEndpoint(
    const std::optional<std::string>& productId, const std::optional<std::string>& regionId,
    const std::optional<std::string>& endpointRule, const std::optional<std::string>& network,
    const std::optional<std::string>& suffix,
    const std::optional<std::map<std::string, std::string>>& endpointMap,
    const std::optional<std::string>& endpoint) {
  return orra::GetEndpoint(productId, regionId, endpointRule, network, suffix, endpointMap,
                           endpoint);
}

Result<GetTokenResponse> Client::GetToken(const GetTokenRequest& request) {
  return GetTokenWithOptions(request, {}, http::RuntimeOptions{});
}

Result<GetTokenResponse> Client::GetTokenWithOptions(const GetTokenRequest& request,
                                                     const runtime::StringMap& headers,
                                                     const http::RuntimeOptions& runtime) {
  if (auto st = runtime::Validate(request); !st) return Fail(st.error());
  runtime::Map query;
  if (request.ExpireTime) query["ExpireTime"] = runtime::Value(*request.ExpireTime);
  if (request.InstanceId) query["InstanceId"] = runtime::Value(*request.InstanceId);
  openapi::OpenApiRequest req;
  req.SetHeaders(headers).SetQuery(signing::Query(runtime::Value(std::move(query))));
  GetTokenResponse response;
  if (auto st = CallInto(*this, OperationParams("GetToken", kVersion, "/api/v2/tokens"), req,
                         runtime, response);
      !st) {
    return Fail(st.error());
  }
  return response;
}

Result<GetInstanceResponse> Client::GetInstance(const std::optional<std::string>& InstanceId) {
  return GetInstanceWithOptions(InstanceId, {}, http::RuntimeOptions{});
}

Result<GetInstanceResponse> Client::GetInstanceWithOptions(
    const std::optional<std::string>& InstanceId, const runtime::StringMap& headers,
    const http::RuntimeOptions& runtime) {
  std::string path = "/api/v2/instances/";
  if (InstanceId) path += signing::GetEncodeParam(*InstanceId);
  openapi::OpenApiRequest req;
  req.SetHeaders(headers);
  GetInstanceResponse response;
  if (auto st =
          CallInto(*this, OperationParams("GetInstance", kVersion, path), req, runtime, response);
      !st) {
    return Fail(st.error());
  }
  return response;
}

}  // namespace corvish::orra::v20220101
