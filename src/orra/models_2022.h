/*
 * Declares the 2022-01-01 models: the GetToken request with its response, and the GetInstance
 * response. The instance body nests dataset, shutdown timer, snapshot, requested resource and VPC
 * records. Each response envelope holds headers, a status code and a shared-pointer body. Nested
 * records are shared pointers that stay null when absent, and every scalar is optional, so unset
 * differs from zero or empty.
 */
#pragma once
// Wire models of the instance service, API version 2022-01-01.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/model.h"

namespace corvish::orra::v20220101 {

using runtime::FieldTable;
using runtime::Model;
using OptString = std::optional<std::string>;
using StringMap = std::optional<runtime::StringMap>;

// Each member becomes a query parameter of the token call only when set; ExpireTime is a 32-bit
// integer.
struct GetTokenRequest : Model {
  CORVISH_FIELD(ExpireTime, std::optional<std::int32_t>)
  CORVISH_FIELD(InstanceId, OptString)
  const FieldTable& Fields() const override;
};

// Success stays unset when the body omits it, which differs from false.
struct GetTokenResponseBody : Model {
  CORVISH_FIELD(Code, OptString)
  CORVISH_FIELD(Message, OptString)
  CORVISH_FIELD(RequestId, OptString)
  CORVISH_FIELD(Success, std::optional<bool>)
  CORVISH_FIELD(Token, OptString)
  const FieldTable& Fields() const override;
};

// The envelope the token call converts into; validation requires all three of its members.
struct GetTokenResponse : Model {
  CORVISH_FIELD(Headers, StringMap)
  CORVISH_FIELD(StatusCode, std::optional<std::int32_t>)
  CORVISH_FIELD(Body, std::shared_ptr<GetTokenResponseBody>)
  const FieldTable& Fields() const override;
};

// One entry of the body's Datasets list.
struct GetInstanceResponseBodyDatasets : Model {
  CORVISH_FIELD(DatasetId, OptString)
  CORVISH_FIELD(MountPath, OptString)
  const FieldTable& Fields() const override;
};

// DueTime is a string, while RemainingTimeInMs is a 64-bit integer.
struct GetInstanceResponseBodyInstanceShutdownTimer : Model {
  CORVISH_FIELD(DueTime, OptString)
  CORVISH_FIELD(GmtCreateTime, OptString)
  CORVISH_FIELD(GmtModifiedTime, OptString)
  CORVISH_FIELD(InstanceId, OptString)
  CORVISH_FIELD(RemainingTimeInMs, std::optional<std::int64_t>)
  const FieldTable& Fields() const override;
};

struct GetInstanceResponseBodyLatestSnapshot : Model {
  CORVISH_FIELD(GmtCreateTime, OptString)
  CORVISH_FIELD(GmtModifiedTime, OptString)
  CORVISH_FIELD(ImageId, OptString)
  CORVISH_FIELD(ImageName, OptString)
  CORVISH_FIELD(ImageUrl, OptString)
  CORVISH_FIELD(RepositoryUrl, OptString)
  const FieldTable& Fields() const override;
};

// Every resource amount is a string, including CPU and GPU, so numeric JSON arrives in text form.
struct GetInstanceResponseBodyRequestedResource : Model {
  CORVISH_FIELD(CPU, OptString)
  CORVISH_FIELD(GPU, OptString)
  CORVISH_FIELD(GPUType, OptString)
  CORVISH_FIELD(Memory, OptString)
  CORVISH_FIELD(SharedMemory, OptString)
  const FieldTable& Fields() const override;
};

// Holds no RoleArn, unlike the older VPC record.
struct GetInstanceResponseBodyUserVpc : Model {
  CORVISH_FIELD(SecurityGroupId, OptString)
  CORVISH_FIELD(VSwitchId, OptString)
  CORVISH_FIELD(VpcId, OptString)
  const FieldTable& Fields() const override;
};

// The Datasets list is optional itself, so an absent list differs from an empty one;
// EnvironmentVariables is an optional string map taken from a JSON object.
struct GetInstanceResponseBody : Model {
  CORVISH_FIELD(AcceleratorType, OptString)
  CORVISH_FIELD(Accessibility, OptString)
  CORVISH_FIELD(AccumulatedRunningTimeInMs, std::optional<std::int64_t>)
  CORVISH_FIELD(Code, OptString)
  CORVISH_FIELD(Datasets,
                std::optional<std::vector<std::shared_ptr<GetInstanceResponseBodyDatasets>>>)
  CORVISH_FIELD(TlmSpec, OptString)
  CORVISH_FIELD(EnvironmentVariables, StringMap)
  CORVISH_FIELD(GmtCreateTime, OptString)
  CORVISH_FIELD(GmtModifiedTime, OptString)
  CORVISH_FIELD(HttpStatusCode, std::optional<std::int32_t>)
  CORVISH_FIELD(ImageId, OptString)
  CORVISH_FIELD(ImageName, OptString)
  CORVISH_FIELD(ImageUrl, OptString)
  CORVISH_FIELD(InstanceId, OptString)
  CORVISH_FIELD(InstanceName, OptString)
  CORVISH_FIELD(InstanceShutdownTimer,
                std::shared_ptr<GetInstanceResponseBodyInstanceShutdownTimer>)
  CORVISH_FIELD(InstanceUrl, OptString)
  CORVISH_FIELD(JupyterlabUrl, OptString)
  CORVISH_FIELD(LatestSnapshot, std::shared_ptr<GetInstanceResponseBodyLatestSnapshot>)
  CORVISH_FIELD(Message, OptString)
  CORVISH_FIELD(PaymentType, OptString)
  CORVISH_FIELD(Priority, std::optional<std::int64_t>)
  CORVISH_FIELD(ReasonCode, OptString)
  CORVISH_FIELD(ReasonMessage, OptString)
  CORVISH_FIELD(RequestId, OptString)
  CORVISH_FIELD(RequestedResource, std::shared_ptr<GetInstanceResponseBodyRequestedResource>)
  CORVISH_FIELD(ResourceId, OptString)
  CORVISH_FIELD(ResourceName, OptString)
  CORVISH_FIELD(Status, OptString)
  CORVISH_FIELD(Success, std::optional<bool>)
  CORVISH_FIELD(TerminalUrl, OptString)
  CORVISH_FIELD(UserId, OptString)
  CORVISH_FIELD(UserName, OptString)
  CORVISH_FIELD(UserVpc, std::shared_ptr<GetInstanceResponseBodyUserVpc>)
  CORVISH_FIELD(WebIDEUrl, OptString)
  CORVISH_FIELD(WorkspaceId, OptString)
  CORVISH_FIELD(WorkspaceName, OptString)
  const FieldTable& Fields() const override;
};

// The instance envelope; a result map without a statusCode member leaves StatusCode unset after
// conversion.
struct GetInstanceResponse : Model {
  CORVISH_FIELD(Headers, StringMap)
  CORVISH_FIELD(StatusCode, std::optional<std::int32_t>)
  CORVISH_FIELD(Body, std::shared_ptr<GetInstanceResponseBody>)
  const FieldTable& Fields() const override;
};

}  // namespace corvish::orra::v20220101
