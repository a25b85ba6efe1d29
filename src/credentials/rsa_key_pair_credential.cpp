/*
 * Fetches a session key pair from the security token service, signing the request with an RSA
 * private key instead of a secret. The flow mirrors the assumed-role kind, but the host can be
 * overridden by the runtime, the answer's SessionAccessKey object holds three values, and the
 * emptiness check is done here because there is no security token for recordStsToken to require.
 */
#include "credentials/rsa_key_pair_credential.h"

#include <fmt/format.h>

#include "credentials/answer_json.h"
#include "credentials/endpoints.h"
#include "credentials/mask.h"
#include "credentials/sts_exchange.h"

namespace corvish::credentials {

namespace {
constexpr std::string_view kPrefix = "refresh KeyPair err: ";
}

RsaKeyPairCredential::RsaKeyPairCredential(std::string privateKey, std::string publicKeyId,
                                           int64_t sessionExpiration, Runtime runtime, Clock clock)
    : RefreshingCredential(std::move(runtime), std::move(clock)),
      PrivateKey(std::move(privateKey)),
      PublicKeyId(std::move(publicKeyId)),
      SessionExpiration(sessionExpiration) {}

Status RsaKeyPairCredential::updateCredential() {
  auto duration = SessionDuration(SessionExpiration);
  if (!duration) {
    return Fail("[InvalidParam]:Key Pair session duration should be in the range of 15min - 1Hr");
  }
  std::map<std::string, std::string> params = {
      {"AccessKeyId", PublicKeyId},
      {"Action", "GenerateSessionAccessKey"},
      {"Format", "JSON"},
      {"DurationSeconds", std::to_string(*duration)},
      {"SignatureMethod", "SHA256withRSA"},
      {"SignatureType", "PRIVATEKEY"},
      {"SignatureVersion", "1.0"},
      {"Version", "2015-04-01"},
  };
  // Only this kind honours Runtime::Host; with it empty the default service host is used.
  std::string domain = runtime_.Host.empty() ? StsHost() : runtime_.Host;
  // A key that is not Base64 or not a PKCS #8 RSA key fails inside CallSts at signing, before
  // anything is sent.
  auto body = CallSts(
      domain, std::move(params),
      [this](const std::string& s) { return Sha256WithRsa(s, PrivateKey); }, runtime_);
  if (!body) return Fail(fmt::format("{}{}", kPrefix, body.error().Text()));

  auto keys = ReadAnswer(*body, "SessionAccessKey",
                         {"SessionAccessKeyId", "SessionAccessKeySecret", "Expiration"});
  if (!keys) return Fail(fmt::format("{}Json Unmarshal fail: {}", kPrefix, keys.error().Text()));
  if (!*keys) return Fail(fmt::format("{}SessionAccessKey is empty", kPrefix));
  const auto& [id, secret, expiration] = **keys;
  if (id.empty() || secret.empty() || expiration.empty()) {
    return Fail(fmt::format("{}SessionAccessKeyId: {}, SessionAccessKeySecret: {}, Expiration: {}",
                            kPrefix, id, MaskSecret(secret), expiration));
  }
  // The empty third value fills the token slot; GetSecurityToken is overridden to return an empty
  // string without reading it.
  return recordRefresh(kPrefix, expiration, sessionCredential{id, secret, ""});
}

}  // namespace corvish::credentials
