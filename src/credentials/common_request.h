#pragma once
// One request of the credential module to a credential service, and its answer.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvish::credentials {

struct CommonRequest {
  std::string Scheme;
  std::string Method;
  std::string Domain;
  std::string RegionId;
  std::string URL;
  int64_t ReadTimeout = 0;
  int64_t ConnectTimeout = 0;
  std::optional<bool> isInsecure;
  std::map<std::string, std::string> userAgent;
  std::map<std::string, std::string> QueryParams;
  std::map<std::string, std::string> Headers;
  std::string queries;  // "/?" and the query of the last built URL

  // "scheme://Domain/?" + the form-encoded QueryParams; also kept in URL.
  std::string BuildURL();
  // Method + "&%2F&" + the RPC encoding of QueryParams.
  std::string BuildStringToSign() const;
};

CommonRequest NewCommonRequest();

struct CommonResponse {
  int httpStatus = 0;
  std::map<std::string, std::vector<std::string>> httpHeaders;
  std::string httpContentString;
  std::string httpContentBytes;

  int GetHTTPStatus() const { return httpStatus; }
  const std::string& GetHTTPContentString() const { return httpContentString; }
  const std::string& GetHTTPContentBytes() const { return httpContentBytes; }
};

}  // namespace corvish::credentials
