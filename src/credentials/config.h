#pragma once
// Which credential kind to build and with what. Every field is optional; unset counts as
// "" or 0.
#include <cstdint>
#include <optional>
#include <string>

namespace corvish::credentials {

struct Config {
  std::optional<std::string> Type;
  std::optional<std::string> AccessKeyId;
  std::optional<std::string> AccessKeySecret;
  std::optional<std::string> RoleArn;
  std::optional<std::string> RoleSessionName;
  std::optional<std::string> PublicKeyId;
  std::optional<std::string> RoleName;
  std::optional<int64_t> SessionExpiration;  // seconds
  std::optional<std::string> PrivateKeyFile;
  std::optional<std::string> BearerToken;
  std::optional<std::string> SecurityToken;
  std::optional<int64_t> RoleSessionExpiration;  // seconds
  std::optional<std::string> Policy;
  std::optional<std::string> Host;
  std::optional<int64_t> Timeout;         // read timeout, seconds
  std::optional<int64_t> ConnectTimeout;  // seconds
  std::optional<std::string> Proxy;

  Config& SetType(std::string v);
  Config& SetAccessKeyId(std::string v);
  Config& SetAccessKeySecret(std::string v);
  Config& SetRoleArn(std::string v);
  Config& SetRoleSessionName(std::string v);
  Config& SetPublicKeyId(std::string v);
  Config& SetRoleName(std::string v);
  Config& SetSessionExpiration(int64_t v);
  Config& SetPrivateKeyFile(std::string v);
  Config& SetBearerToken(std::string v);
  Config& SetSecurityToken(std::string v);
  Config& SetRoleSessionExpiration(int64_t v);
  Config& SetPolicy(std::string v);
  Config& SetHost(std::string v);
  Config& SetTimeout(int64_t v);
  Config& SetConnectTimeout(int64_t v);
  Config& SetProxy(std::string v);

  // Indented JSON (three spaces), unset fields as null; secrets masked.
  std::string String() const;
};

}  // namespace corvish::credentials
