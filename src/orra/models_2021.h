/*
 * Declares the 2021-02-26 response models. GetInstanceResponse wraps headers, a status code and a
 * GetInstanceResponseBody. The body's nested timer and VPC records are held by shared pointer and
 * stay null when the body lacks them. Every scalar is optional, so an absent member is unset
 * rather than defaulted.
 */
#pragma once
// Wire models of the instance service, API version 2021-02-26. Some names differ from
// the newer version on the wire (WebIdeUrl, VswitchId, AccumulativeRunningTimeInMinutes).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/model.h"

namespace corvish::orra::v20210226 {

using runtime::FieldTable;
using runtime::Model;
using OptString = std::optional<std::string>;

// Its TtlInMillis is a 64-bit count, where the newer timer has RemainingTimeInMs instead.
struct InstanceShutdownTimer : Model {
  CORVISH_FIELD(GmtCreateTime, OptString)
  CORVISH_FIELD(GmtModifiedTime, OptString)
  CORVISH_FIELD(InstanceId, OptString)
  CORVISH_FIELD(ScheduleTime, OptString)
  CORVISH_FIELD(TtlInMillis, std::optional<std::int64_t>)
  const FieldTable& Fields() const override;
};

struct UserVpc : Model {
  CORVISH_FIELD(RoleArn, OptString)
  CORVISH_FIELD(SecurityGroupId, OptString)
  CORVISH_FIELD(VpcId, OptString)
  CORVISH_FIELD(VswitchId, OptString)
  const FieldTable& Fields() const override;
};

// The nested member types are qualified with the namespace because members of the same names would
// otherwise hide them inside this struct.
struct GetInstanceResponseBody : Model {
  // A 64-bit count of whole minutes; a numeric string such as "7" converts to 7.
  CORVISH_FIELD(AccumulativeRunningTimeInMinutes, std::optional<std::int64_t>)
  CORVISH_FIELD(TlmSpec, OptString)
  CORVISH_FIELD(GmtCreateTime, OptString)
  CORVISH_FIELD(GmtModifiedTime, OptString)
  CORVISH_FIELD(ImageId, OptString)
  CORVISH_FIELD(ImageUrl, OptString)
  CORVISH_FIELD(InstanceId, OptString)
  CORVISH_FIELD(InstanceName, OptString)
  CORVISH_FIELD(InstanceShutdownTimer, std::shared_ptr<v20210226::InstanceShutdownTimer>)
  CORVISH_FIELD(InstanceStatus, OptString)
  CORVISH_FIELD(JupyterlabUrl, OptString)
  CORVISH_FIELD(NasFileSystemId, OptString)
  CORVISH_FIELD(RequestId, OptString)
  CORVISH_FIELD(TerminalUrl, OptString)
  CORVISH_FIELD(UserId, OptString)
  CORVISH_FIELD(UserVpc, std::shared_ptr<v20210226::UserVpc>)
  CORVISH_FIELD(WebIdeUrl, OptString)
  const FieldTable& Fields() const override;
};

struct GetInstanceResponse : Model {
  CORVISH_FIELD(Headers, std::optional<runtime::StringMap>)
  CORVISH_FIELD(StatusCode, std::optional<std::int32_t>)
  CORVISH_FIELD(Body, std::shared_ptr<GetInstanceResponseBody>)
  const FieldTable& Fields() const override;
};

}  // namespace corvish::orra::v20210226
