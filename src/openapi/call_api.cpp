/*
 * Sends one API call in the request style that the client's signature algorithm and the
 * operation's Params select.
 */
#include "http/answer_turn.h"
#include "openapi/client.h"
#include "runtime/sdk_error.h"

namespace corvish::openapi {

Result<CallResult> Client::CallApi(const Params* params, const OpenApiRequest& request,
                                   const http::RuntimeOptions& runtime) {
  // Covers the decoding of the answer as well as its transfer.
  http::AnswerTurnScope large_answers;
  if (!params) {
    return Fail(runtime::NewSDKError(
        runtime::Map{{"code", "ParameterMissing"}, {"message", "'params' can not be unset"}}));
  }
  // Any SignatureAlgorithm other than exactly "v2", an unset one included, goes to the
  // signature-v3 DoRequest, and Style and ReqBodyType are not consulted.
  if (SignatureAlgorithm != "v2") return DoRequest(*params, request, runtime);
  const std::string style = params->Style.value_or("");
  // Only ReqBodyType exactly "json" gives a JSON body; any other ROA body type falls to the form
  // variant below.
  if (style == "ROA" && params->ReqBodyType == "json") {
    return DoROARequest(params->Action, params->Version, params->Protocol, params->Method,
                        params->AuthType, params->Pathname, params->BodyType, request, runtime);
  }
  if (style == "ROA") {
    return DoROARequestWithForm(params->Action, params->Version, params->Protocol, params->Method,
                                params->AuthType, params->Pathname, params->BodyType, request,
                                runtime);
  }
  // Every other style, an unset one included (value_or gives ""), is sent as RPC, which is not
  // passed the pathname.
  return DoRPCRequest(params->Action, params->Version, params->Protocol, params->Method,
                      params->AuthType, params->BodyType, request, runtime);
}

}  // namespace corvish::openapi
