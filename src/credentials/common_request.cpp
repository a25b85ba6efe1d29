#include "credentials/common_request.h"

#include "common/text.h"
#include "credentials/utils.h"
#include "signing/encoding.h"

namespace corvish::credentials {

CommonRequest NewCommonRequest() { return CommonRequest{}; }

std::string CommonRequest::BuildURL() {
  queries = "/?" + GetURLFormedMap(QueryParams);
  URL = text::ToLower(Scheme) + "://" + Domain + queries;
  return URL;
}

std::string CommonRequest::BuildStringToSign() const {
  return Method + "&%2F&" +
         signing::QueryEscape(signing::ToRfc3986Marks(GetURLFormedMap(QueryParams)));
}

}  // namespace corvish::credentials
