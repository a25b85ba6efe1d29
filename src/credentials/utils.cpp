/*
 * NewRuntime packs the four network settings; Sha256WithRsa cleans the key text, decodes it, signs
 * the source and returns Base64.
 */
#include "credentials/utils.h"

#include "crypto/crypto.h"

namespace corvish::credentials {

Runtime NewRuntime(int64_t readTimeout, int64_t connectTimeout, std::string proxy,
                   std::string host) {
  return Runtime{readTimeout, connectTimeout, std::move(proxy), std::move(host)};
}

Result<std::string> Sha256WithRsa(std::string_view source, std::string_view secret) {
  std::string b64;
  // Only \n and \r are removed, so PEM body lines passed with their breaks still decode.
  for (char c : secret) {
    if (c != '\n' && c != '\r') b64 += c;
  }
  auto der = crypto::Base64Decode(b64);
  if (!der) return Fail("the private key is not valid Base64");
  auto sig = crypto::RsaSha256Sign(*der, source);
  if (!sig) return Fail("the private key is not a PKCS #8 RSA private key");
  return crypto::Base64Encode(*sig);
}

}  // namespace corvish::credentials
