#pragma once
// The object the API client reads its signing material from, at every call.
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "credentials/config.h"

namespace corvish::credentials {

// Every value is a set string; a value a kind does not carry is "". Only the
// refreshing kinds ever fail (when fetching new keys fails). Accessors are not const
// because reading may refresh; one object serves one thread at a time.
class Credential {
 public:
  virtual ~Credential() = default;
  virtual Result<std::string> GetAccessKeyId() = 0;
  virtual Result<std::string> GetAccessKeySecret() = 0;
  virtual std::string GetBearerToken() = 0;
  virtual Result<std::string> GetSecurityToken() = 0;
  virtual std::string GetType() = 0;
};

// Validates `config` and builds the kind its Type names; with no config at all the
// default chain (environment, credentials file, instance role) supplies one.
Result<std::shared_ptr<Credential>> NewCredential(const std::optional<Config>& config);

}  // namespace corvish::credentials
