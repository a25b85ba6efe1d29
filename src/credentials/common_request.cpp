/*
 * Builds the request URL and the string to sign from the query parameters.
 */
#include "credentials/common_request.h"

#include "common/query_escape.h"
#include "common/text.h"
#include "signing/entries.h"
#include "signing/roa_rpc_signature.h"

namespace corvish::credentials {

CommonRequest NewCommonRequest() { return CommonRequest{}; }

std::string CommonRequest::BuildURL() {
  // Each call overwrites both queries and URL, so they reflect the parameters as they are at that
  // moment.
  queries = "/?" + text::EncodeQuery(QueryParams);
  URL = text::ToLower(Scheme) + "://" + Domain + queries;
  return URL;
}

std::string CommonRequest::BuildStringToSign() const {
  return signing::buildRpcStringToSign(signing::EntriesOf(QueryParams), Method);
}

}  // namespace corvish::credentials
