/*
 * Helpers the request styles share: the protocol choice, the user agent, whether a body is set,
 * and reading the credential's keys.
 */
#include "openapi/compose.h"

#include "runtime/helpers.h"
#include "runtime/request_stamps.h"

namespace corvish::openapi::detail {

std::optional<std::string> ProtocolFor(const Client& client,
                                       const std::optional<std::string>& own) {
  // A set Protocol wins even when it is ""; only an unset one defers to the operation's.
  return client.Protocol ? client.Protocol : own;
}

std::string UserAgentFor(const Client& client) { return runtime::GetUserAgent(client.UserAgent); }

bool IsSet(const runtime::Value& body) { return !runtime::IsUnset(body); }

Result<Keys> ReadKeys(Client& client) {
  Keys keys;
  auto id = client.GetAccessKeyId();
  // Stops at the first failing accessor, so the later keys are not asked for.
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
