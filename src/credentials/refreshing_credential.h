#pragma once
// What the three kinds that fetch short-lived keys share: the accessors that refresh on
// first use and at 95 % of the keys' lifetime, and the bookkeeping of a refresh.
// Not synchronised: one object serves one thread at a time.
#include <optional>
#include <string>

#include "credentials/credential.h"
#include "credentials/credential_updater.h"
#include "credentials/utils.h"

namespace corvish::credentials {

class RefreshingCredential : public Credential {
 public:
  Result<std::string> GetAccessKeyId() override;
  Result<std::string> GetAccessKeySecret() override;
  Result<std::string> GetSecurityToken() override;
  std::string GetBearerToken() override { return ""; }

  const Runtime& runtime() const { return runtime_; }

 protected:
  RefreshingCredential(Runtime runtime, Clock clock);

  // Fetches new keys and records them with recordRefresh.
  virtual Status updateCredential() = 0;

  // Stores `keys` as the current ones, valid until `expiration`; `prefix` starts the
  // error text when the expiration cannot be read.
  Status recordRefresh(std::string_view prefix, std::string_view expiration,
                       sessionCredential keys);

  // recordRefresh for an answer with a security token, after checking that none of the four
  // values is empty (the error then names them all, the secret ones masked).
  Status recordStsToken(std::string_view prefix, const std::string& id, const std::string& secret,
                        const std::string& token, const std::string& expiration);

  Result<std::string> read(std::string sessionCredential::*field);

  credentialUpdater updater_;
  std::optional<sessionCredential> session_;
  Runtime runtime_;
  Clock clock_;
};

}  // namespace corvish::credentials
