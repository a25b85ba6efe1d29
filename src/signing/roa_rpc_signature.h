#pragma once
// Signatures of the ROA style (path, method and headers) and of the RPC style (every
// parameter in the query). Both are HMAC-SHA1 in Base64; pure functions.
#include <string>
#include <string_view>

#include "signing/entries.h"

namespace corvish::signing {

// The ROA text to sign: method, accept, content-md5, content-type and date values, the
// x-hvn- headers and the path with its raw query.
std::string GetStringToSign(const RequestView& request);
template <class Request>
std::string GetStringToSign(const Request& request) {
  return GetStringToSign(ViewOf(request));
}

// Base64 HMAC-SHA1 keyed with the plain secret.
std::string GetROASignature(std::string_view stringToSign, std::string_view secret);

// Base64 HMAC-SHA1 keyed with the secret and "&" over the method and the sorted,
// percent-encoded parameters.
std::string GetRPCSignature(const Entries& signedParams, std::string_view method,
                            std::string_view secret);
template <class Map>
std::string GetRPCSignature(const Map& signedParams, std::string_view method,
                            std::string_view secret) {
  return GetRPCSignature(EntriesOf(signedParams), method, secret);
}

// Base64 HMAC-SHA1 keyed with secret + secretSuffix; the credential services' RPC signer
// uses it over a string to sign of its own.
std::string sign(std::string_view stringToSign, std::string_view secret,
                 std::string_view secretSuffix);

// Steps, exposed for tests.
std::string getStringToSign(const RequestView& request);
std::string getSignedStr(const RequestView& request, std::string_view canonicalizedResource);
std::string buildRpcStringToSign(const Entries& signedParams, std::string_view method);
std::string getUrlFormedMap(const Entries& params);
std::string shaHmac1(std::string_view data, std::string_view key);

}  // namespace corvish::signing
