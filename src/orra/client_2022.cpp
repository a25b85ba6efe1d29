/*
 * Calls the 2022-01-01 operations GetToken and GetInstance. Each short form forwards to its
 * WithOptions form with no headers and default runtime options. That form builds the request, runs
 * it through CallInto and returns either the converted response or the first error met.
 */
#include "orra/client_2022.h"

#include "runtime/validate.h"
#include "signing/flatten.h"
#include "signing/params.h"

namespace corvish::orra::v20220101 {

namespace {
constexpr const char* kVersion = "2022-01-01";
}

std::pair<std::shared_ptr<Client>, Status> NewClient(openapi::Config* config) {
  return NewOperationClient<Client>(config);
}

Result<GetTokenResponse> Client::GetToken(const GetTokenRequest& request) {
  return GetTokenWithOptions(request, {}, http::RuntimeOptions{});
}

Result<GetTokenResponse> Client::GetTokenWithOptions(const GetTokenRequest& request,
                                                     const runtime::StringMap& headers,
                                                     const http::RuntimeOptions& runtime) {
  // A request that fails its own validation is never sent.
  if (auto st = runtime::Validate(request); !st) return Fail(st.error());
  // Only the members that are set become query parameters; with neither set, the query is empty.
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
  // Unlike GetToken, the instance id travels in the path, encoded, under the v2 prefix; without an
  // id the path stops at the trailing slash.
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
