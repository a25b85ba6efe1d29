#include "openapi/compose.h"

#include "runtime/helpers.h"
#include "runtime/request_stamps.h"

namespace corvish::openapi::detail {

void MergeOver(runtime::StringMap& into, const std::optional<runtime::StringMap>& from) {
  if (!from) return;
  for (const auto& [name, value] : *from) {
    if (value) into[name] = value;
  }
}

void MergeOver(runtime::StringMap& into,
               const std::optional<std::map<std::string, std::string>>& from) {
  if (!from) return;
  for (const auto& [name, value] : *from) into[name] = value;
}

std::optional<std::string> ProtocolFor(const Client& client,
                                       const std::optional<std::string>& own) {
  return client.Protocol ? client.Protocol : own;
}

std::string UserAgentFor(const Client& client) { return runtime::GetUserAgent(client.UserAgent); }

bool IsSet(const runtime::Value& body) { return !runtime::IsUnset(body); }

Result<Keys> ReadKeys(Client& client) {
  Keys keys;
  auto id = client.GetAccessKeyId();
  if (!id) return Fail(id.error());
  keys.accessKeyId = std::move(*id);
  auto secret = client.GetAccessKeySecret();
  if (!secret) return Fail(secret.error());
  keys.accessKeySecret = std::move(*secret);
  auto token = client.GetSecurityToken();
  if (!token) return Fail(token.error());
  keys.securityToken = std::move(*token);
  return keys;
}

}  // namespace corvish::openapi::detail
