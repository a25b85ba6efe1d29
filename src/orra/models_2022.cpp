/*
 * Describes the wire form of the 2022-01-01 models. Every Fields override returns a table built
 * once, on first call, and shared by all instances. The body's rows map each member to its own
 * JSON and XML name and omit unset members, and the nested record and list rows also carry a type
 * mark read through Mark("type"). Envelope rows use lower-camel names and are required, so
 * runtime::Validate rejects an envelope missing any of them.
 */
#include "orra/models_2022.h"

#include "orra/model_macros.h"

namespace corvish::orra::v20220101 {

const FieldTable& GetTokenRequest::Fields() const {
  using Self = GetTokenRequest;
  // Row order is the order String() prints set members: ExpireTime before InstanceId.
  static const FieldTable table{"GetTokenRequest", {ORRA_F(ExpireTime), ORRA_F(InstanceId)}};
  return table;
}

const FieldTable& GetTokenResponseBody::Fields() const {
  using Self = GetTokenResponseBody;
  // A body with Code, Success and Token set prints them in this order and skips the unset Message
  // and RequestId.
  static const FieldTable table{
      "GetTokenResponseBody",
      {ORRA_F(Code), ORRA_F(Message), ORRA_F(RequestId), ORRA_F(Success), ORRA_F(Token)}};
  return table;
}

const FieldTable& GetTokenResponse::Fields() const {
  using Self = GetTokenResponse;
  // With headers and body set but no statusCode, validation fails with the text "statusCode should
  // be setted"; setting the code makes it pass.
  static const FieldTable table{
      "GetTokenResponse",
      {ORRA_ENVELOPE_F(Headers, "headers"), ORRA_ENVELOPE_F(StatusCode, "statusCode"),
       ORRA_ENVELOPE_F(Body, "body")}};
  return table;
}

const FieldTable& GetInstanceResponseBodyDatasets::Fields() const {
  using Self = GetInstanceResponseBodyDatasets;
  static const FieldTable table{"GetInstanceResponseBodyDatasets",
                                {ORRA_F(DatasetId), ORRA_F(MountPath)}};
  return table;
}

const FieldTable& GetInstanceResponseBodyInstanceShutdownTimer::Fields() const {
  using Self = GetInstanceResponseBodyInstanceShutdownTimer;
  // RemainingTimeInMs converts from a JSON number such as 60000 into its 64-bit member.
  static const FieldTable table{"GetInstanceResponseBodyInstanceShutdownTimer",
                                {ORRA_F(DueTime), ORRA_F(GmtCreateTime), ORRA_F(GmtModifiedTime),
                                 ORRA_F(InstanceId), ORRA_F(RemainingTimeInMs)}};
  return table;
}

const FieldTable& GetInstanceResponseBodyLatestSnapshot::Fields() const {
  using Self = GetInstanceResponseBodyLatestSnapshot;
  static const FieldTable table{"GetInstanceResponseBodyLatestSnapshot",
                                {ORRA_F(GmtCreateTime), ORRA_F(GmtModifiedTime), ORRA_F(ImageId),
                                 ORRA_F(ImageName), ORRA_F(ImageUrl), ORRA_F(RepositoryUrl)}};
  return table;
}

const FieldTable& GetInstanceResponseBodyRequestedResource::Fields() const {
  using Self = GetInstanceResponseBodyRequestedResource;
  // CPU and the other resource members are strings, so a JSON number such as 2 converts to "2".
  static const FieldTable table{
      "GetInstanceResponseBodyRequestedResource",
      {ORRA_F(CPU), ORRA_F(GPU), ORRA_F(GPUType), ORRA_F(Memory), ORRA_F(SharedMemory)}};
  return table;
}

const FieldTable& GetInstanceResponseBodyUserVpc::Fields() const {
  using Self = GetInstanceResponseBodyUserVpc;
  // VSwitchId keeps the capital S; a member spelled VswitchId finds no row here.
  static const FieldTable table{"GetInstanceResponseBodyUserVpc",
                                {ORRA_F(SecurityGroupId), ORRA_F(VSwitchId), ORRA_F(VpcId)}};
  return table;
}

const FieldTable& GetInstanceResponseBody::Fields() const {
  using Self = GetInstanceResponseBody;
  // Rows follow the struct's member order, from AcceleratorType to WorkspaceName, and a JSON
  // member without a row is dropped on conversion. Datasets is the only row marked Repeated, and
  // it converts an array of objects into a list. The four nested records, InstanceShutdownTimer,
  // LatestSnapshot, RequestedResource and UserVpc, are marked Struct. WebIDEUrl is the newer
  // spelling, so a body carrying only WebIdeUrl leaves it unset.
  static const FieldTable table{"GetInstanceResponseBody",
                                {
                                    ORRA_F(AcceleratorType),
                                    ORRA_F(Accessibility),
                                    ORRA_F(AccumulatedRunningTimeInMs),
                                    ORRA_F(Code),
                                    ORRA_F(Datasets).Marked("type", "Repeated"),
                                    ORRA_F(TlmSpec),
                                    ORRA_F(EnvironmentVariables),
                                    ORRA_F(GmtCreateTime),
                                    ORRA_F(GmtModifiedTime),
                                    ORRA_F(HttpStatusCode),
                                    ORRA_F(ImageId),
                                    ORRA_F(ImageName),
                                    ORRA_F(ImageUrl),
                                    ORRA_F(InstanceId),
                                    ORRA_F(InstanceName),
                                    ORRA_F(InstanceShutdownTimer).Marked("type", "Struct"),
                                    ORRA_F(InstanceUrl),
                                    ORRA_F(JupyterlabUrl),
                                    ORRA_F(LatestSnapshot).Marked("type", "Struct"),
                                    ORRA_F(Message),
                                    ORRA_F(PaymentType),
                                    ORRA_F(Priority),
                                    ORRA_F(ReasonCode),
                                    ORRA_F(ReasonMessage),
                                    ORRA_F(RequestId),
                                    ORRA_F(RequestedResource).Marked("type", "Struct"),
                                    ORRA_F(ResourceId),
                                    ORRA_F(ResourceName),
                                    ORRA_F(Status),
                                    ORRA_F(Success),
                                    ORRA_F(TerminalUrl),
                                    ORRA_F(UserId),
                                    ORRA_F(UserName),
                                    ORRA_F(UserVpc).Marked("type", "Struct"),
                                    ORRA_F(WebIDEUrl),
                                    ORRA_F(WorkspaceId),
                                    ORRA_F(WorkspaceName),
                                }};
  return table;
}

const FieldTable& GetInstanceResponse::Fields() const {
  using Self = GetInstanceResponse;
  // The same required envelope as the token response, wrapping the instance body.
  static const FieldTable table{
      "GetInstanceResponse",
      {ORRA_ENVELOPE_F(Headers, "headers"), ORRA_ENVELOPE_F(StatusCode, "statusCode"),
       ORRA_ENVELOPE_F(Body, "body")}};
  return table;
}

}  // namespace corvish::orra::v20220101
