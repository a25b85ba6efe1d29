/*
 * Gives Config chainable setters and a display form. Each setter stores its value into the
 * optional field and returns the same Config. String writes every field under a fixed key in a
 * fixed order, null when unset, and passes the secret, bearer token and security token through
 * MaskSecret.
 */
#include "credentials/config.h"

#include <nlohmann/json.hpp>

#include "credentials/mask.h"

namespace corvish::credentials {

// Each expansion defines Set<Field>, which moves the argument into the optional and replaces any
// earlier value.
#define CORVISH_SETTER(Field, T)    \
  Config& Config::Set##Field(T v) { \
    Field = std::move(v);           \
    return *this;                   \
  }
CORVISH_SETTER(Type, std::string)
CORVISH_SETTER(AccessKeyId, std::string)
CORVISH_SETTER(AccessKeySecret, std::string)
CORVISH_SETTER(RoleArn, std::string)
CORVISH_SETTER(RoleSessionName, std::string)
CORVISH_SETTER(PublicKeyId, std::string)
CORVISH_SETTER(RoleName, std::string)
CORVISH_SETTER(SessionExpiration, int64_t)
CORVISH_SETTER(PrivateKeyFile, std::string)
CORVISH_SETTER(BearerToken, std::string)
CORVISH_SETTER(SecurityToken, std::string)
CORVISH_SETTER(RoleSessionExpiration, int64_t)
CORVISH_SETTER(Policy, std::string)
CORVISH_SETTER(Host, std::string)
CORVISH_SETTER(Timeout, int64_t)
CORVISH_SETTER(ConnectTimeout, int64_t)
CORVISH_SETTER(Proxy, std::string)
#undef CORVISH_SETTER

namespace {

template <class T>
nlohmann::ordered_json Plain(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json Masked(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(MaskSecret(*v)) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string Config::String() const {
  // ordered_json keeps insertion order, so the keys print in the order they are assigned below
  // rather than sorted.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["type"] = Plain(Type);
  j["access_key_id"] = Plain(AccessKeyId);
  j["access_key_secret"] = Masked(AccessKeySecret);
  j["role_arn"] = Plain(RoleArn);
  j["role_session_name"] = Plain(RoleSessionName);
  j["public_key_id"] = Plain(PublicKeyId);
  j["role_name"] = Plain(RoleName);
  j["session_expiration"] = Plain(SessionExpiration);
  j["private_key_file"] = Plain(PrivateKeyFile);
  j["bearer_token"] = Masked(BearerToken);
  j["security_token"] = Masked(SecurityToken);
  // The key's spelling is the record's established text form.
  j["role_session_expiratioon"] = Plain(RoleSessionExpiration);
  j["policy"] = Plain(Policy);
  j["host"] = Plain(Host);
  j["timeout"] = Plain(Timeout);
  j["connect_timeout"] = Plain(ConnectTimeout);
  j["proxy"] = Plain(Proxy);
  // Replace rather than throw on bytes that are not UTF-8: this is a display form.
  return j.dump(3, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace corvish::credentials
