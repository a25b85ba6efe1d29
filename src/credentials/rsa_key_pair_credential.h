#pragma once
// A session key pair from the security token service, asked for with a request signed by
// an RSA private key. It carries no security token.
#include <cstdint>
#include <string>

#include "credentials/refreshing_credential.h"

namespace corvish::credentials {

class RsaKeyPairCredential final : public RefreshingCredential {
 public:
  // `privateKey`: the Base64 body lines of a PKCS#8 PEM file.
  RsaKeyPairCredential(std::string privateKey, std::string publicKeyId, int64_t sessionExpiration,
                       Runtime runtime, Clock clock = {});
  std::string GetType() override { return "rsa_key_pair"; }
  Result<std::string> GetSecurityToken() override { return std::string(); }

  const std::string PrivateKey;
  const std::string PublicKeyId;
  const int64_t SessionExpiration;

 private:
  Status updateCredential() override;
};

}  // namespace corvish::credentials
