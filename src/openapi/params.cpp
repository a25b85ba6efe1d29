/*
 * Gives each member of the operation descriptor and of the per-call request one name that serves
 * for both JSON and XML, and marks which descriptor fields validation must find set. Each table is
 * built on the first call to Fields and shared by every instance after that.
 */
#include "openapi/params.h"

namespace corvish::openapi {

// One macro supplies both the JSON and the XML name, so renaming a field is a single edit and the
// two encodings cannot drift apart.
#define CORVISH_PARAMS_F(m, name) CORVISH_F(m).Json(name).Xml(name)

const runtime::FieldTable& Params::Fields() const {
  using Self = Params;
  // A function-local static is initialised once, and thread-safely, so all Params objects share
  // this table. Style alone lacks Require, so an unset Style passes validation.
  static const runtime::FieldTable table{"Params",
                                         {
                                             CORVISH_PARAMS_F(Action, "action").Require(),
                                             CORVISH_PARAMS_F(Version, "version").Require(),
                                             CORVISH_PARAMS_F(Protocol, "protocol").Require(),
                                             CORVISH_PARAMS_F(Pathname, "pathname").Require(),
                                             CORVISH_PARAMS_F(Method, "method").Require(),
                                             CORVISH_PARAMS_F(AuthType, "authType").Require(),
                                             CORVISH_PARAMS_F(BodyType, "bodyType").Require(),
                                             CORVISH_PARAMS_F(ReqBodyType, "reqBodyType").Require(),
                                             CORVISH_PARAMS_F(Style, "style"),
                                         }};
  return table;
}

const runtime::FieldTable& OpenApiRequest::Fields() const {
  using Self = OpenApiRequest;
  // No entry here is required, so a request with every field unset still validates.
  static const runtime::FieldTable table{"OpenApiRequest",
                                         {
                                             CORVISH_PARAMS_F(Headers, "headers"),
                                             CORVISH_PARAMS_F(Query, "query"),
                                             CORVISH_PARAMS_F(Body, "body"),
                                             CORVISH_PARAMS_F(Stream, "stream"),
                                             CORVISH_PARAMS_F(HostMap, "hostMap"),
                                             CORVISH_PARAMS_F(EndpointOverride, "endpointOverride"),
                                         }};
  return table;
}

}  // namespace corvish::openapi
