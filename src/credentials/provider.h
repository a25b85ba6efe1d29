#pragma once
// The default credential chain: where NewCredential looks when it is given no Config.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "credentials/config.h"

namespace corvish::credentials {

// A source of a Config: a Config (found), nullopt (nothing here, ask the next source) or
// an error (stop).
class Provider {
 public:
  virtual ~Provider() = default;
  virtual Result<std::optional<Config>> resolve() const = 0;
};

// VELTORA_CLOUD_ACCESS_KEY_Id and VELTORA_CLOUD_ACCESS_KEY_SECRET.
class envProvider final : public Provider {
 public:
  Result<std::optional<Config>> resolve() const override;
};

// One section of the INI credentials file (VELTORA_CLOUD_CREDENTIALS_FILE, else
// ~/.veltoracloud/credentials).
class profileProvider final : public Provider {
 public:
  explicit profileProvider(std::string profile) : Profile(std::move(profile)) {}
  Result<std::optional<Config>> resolve() const override;
  const std::string Profile;
};

// VELTORA_CLOUD_TLM_METADATA names the instance role of the machine we run on.
class instanceCredentialsProvider final : public Provider {
 public:
  Result<std::optional<Config>> resolve() const override;
};

// The first source with an answer wins; "No credential found" when none has one.
class providerChain final : public Provider {
 public:
  explicit providerChain(std::vector<std::shared_ptr<const Provider>> providers)
      : Providers(std::move(providers)) {}
  Result<std::optional<Config>> resolve() const override;
  const std::vector<std::shared_ptr<const Provider>> Providers;
};

// Environment, then the "default" profile, then the instance role.
const providerChain& defaultChain();

}  // namespace corvish::credentials
