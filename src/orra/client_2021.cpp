/*
 * Calls GetInstance of API version 2021-02-26. NewClient builds and initialises a Client.
 * GetInstance forwards to GetInstanceWithOptions with no extra headers and default runtime
 * options, and that method sends a GET and converts the result into a GetInstanceResponse.
 */
#include "orra/client_2021.h"

#include "signing/params.h"

namespace corvish::orra::v20210226 {

std::pair<std::shared_ptr<Client>, Status> NewClient(openapi::Config* config) {
  return NewOperationClient<Client>(config);
}

Result<GetInstanceResponse> Client::GetInstance(const std::optional<std::string>& InstanceId) {
  return GetInstanceWithOptions(InstanceId, {}, http::RuntimeOptions{});
}

Result<GetInstanceResponse> Client::GetInstanceWithOptions(
    const std::optional<std::string>& InstanceId, const runtime::StringMap& headers,
    const http::RuntimeOptions& runtime) {
  std::string path = "/api/v1/instances/";
  // The id is encoded into the last path segment; without an id the path ends at the bare slash.
  if (InstanceId) path += signing::GetEncodeParam(*InstanceId);
  openapi::OpenApiRequest req;
  req.SetHeaders(headers);
  GetInstanceResponse response;
  if (auto st = CallInto(*this, OperationParams("GetInstance", "2021-02-26", path), req, runtime,
                         response);
      !st) {
    return Fail(st.error());
  }
  return response;
}

}  // namespace corvish::orra::v20210226
