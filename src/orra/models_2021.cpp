/*
 * Describes the wire form of the 2021-02-26 models. Each Fields override builds its table once, on
 * first call, as a function-local static, and returns it by reference, so every instance of a type
 * shares one table. Rows map each member to a JSON and XML name spelled like the member and leave
 * unset members out; only the envelope's rows take lower-camel names and are required.
 */
#include "orra/models_2021.h"

#include "orra/model_macros.h"

namespace corvish::orra::v20210226 {

const FieldTable& InstanceShutdownTimer::Fields() const {
  using Self = InstanceShutdownTimer;
  static const FieldTable table{"InstanceShutdownTimer",
                                {ORRA_F(GmtCreateTime), ORRA_F(GmtModifiedTime), ORRA_F(InstanceId),
                                 ORRA_F(ScheduleTime), ORRA_F(TtlInMillis)}};
  return table;
}

const FieldTable& UserVpc::Fields() const {
  using Self = UserVpc;
  static const FieldTable table{
      "UserVpc", {ORRA_F(RoleArn), ORRA_F(SecurityGroupId), ORRA_F(VpcId), ORRA_F(VswitchId)}};
  return table;
}

const FieldTable& GetInstanceResponseBody::Fields() const {
  using Self = GetInstanceResponseBody;
  // Rows keep member order and use the older spellings WebIdeUrl and
  // AccumulativeRunningTimeInMinutes, so a newer-spelled member such as WebIDEUrl finds no row
  // here.
  static const FieldTable table{"GetInstanceResponseBody",
                                {
                                    ORRA_F(AccumulativeRunningTimeInMinutes),
                                    ORRA_F(TlmSpec),
                                    ORRA_F(GmtCreateTime),
                                    ORRA_F(GmtModifiedTime),
                                    ORRA_F(ImageId),
                                    ORRA_F(ImageUrl),
                                    ORRA_F(InstanceId),
                                    ORRA_F(InstanceName),
                                    ORRA_F(InstanceShutdownTimer),
                                    ORRA_F(InstanceStatus),
                                    ORRA_F(JupyterlabUrl),
                                    ORRA_F(NasFileSystemId),
                                    ORRA_F(RequestId),
                                    ORRA_F(TerminalUrl),
                                    ORRA_F(UserId),
                                    ORRA_F(UserVpc),
                                    ORRA_F(WebIdeUrl),
                                }};
  return table;
}

const FieldTable& GetInstanceResponse::Fields() const {
  using Self = GetInstanceResponse;
  static const FieldTable table{
      "GetInstanceResponse",
      {ORRA_ENVELOPE_F(Headers, "headers"), ORRA_ENVELOPE_F(StatusCode, "statusCode"),
       ORRA_ENVELOPE_F(Body, "body")}};
  return table;
}

}  // namespace corvish::orra::v20210226
