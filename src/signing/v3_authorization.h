#pragma once
// Signature-v3: the canonical request (method, path, query, selected headers, body
// digest), its digest and its keyed signature, assembled into the Authorization value.
// Algorithms: "HVN3-HMAC-SHA256", "HVN3-HMAC-SM3", "HVN3-RSA-SHA256"; any other name
// gives empty digests and signatures rather than an error.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "signing/entries.h"

namespace corvish::signing {

// SHA-256 or SM3 digest by algorithm name; empty for an unknown name.
std::string Hash(std::string_view raw, std::string_view signatureAlgorithm);

// Lower-case hex, two digits per byte.
std::string HexEncode(std::string_view raw);

// HMAC-SHA256, HMAC-SM3 or RSA PKCS#1 v1.5 (the secret being a PKCS#8 private key) by
// algorithm name; empty for an unknown name or an unusable key.
std::string SignatureMethod(std::string_view secret, std::string_view source,
                            std::string_view signatureAlgorithm);

// The Authorization header value. `payload` is the hex body digest the caller also put
// into x-hvn-content-sha256.
std::string GetAuthorization(const RequestView& request, std::string_view signatureAlgorithm,
                             std::string_view payload, std::string_view accesskey,
                             std::string_view secret);
template <class Request>
std::string GetAuthorization(const Request& request, std::string_view signatureAlgorithm,
                             std::string_view payload, std::string_view accesskey,
                             std::string_view secret) {
  return GetAuthorization(ViewOf(request), signatureAlgorithm, payload, accesskey, secret);
}

// Steps, exposed for tests.
struct CanonicalHeaders {
  std::string text;                // "name:v1,v2\n" per signed header
  std::vector<std::string> names;  // sorted, lower case
};
CanonicalHeaders getCanonicalHeaders(const Entries& headers);
std::string getCanonicalQueryString(const Entries& query);
std::string getCanonicalRequest(const RequestView& request, std::string_view payload,
                                const CanonicalHeaders& headers);
std::string rsaSign(std::string_view content, std::string_view secret);
// The DER bytes of the key's PEM block ("PrivateKey is invalid" when there is none).
Result<std::string> parsePrivateKey(std::string_view privateKey);

}  // namespace corvish::signing
