#pragma once
// Small steps every request style composes its transport request with.
#include <map>
#include <optional>
#include <string>

#include "common/error.h"
#include "openapi/client.h"
#include "runtime/value.h"

namespace corvish::openapi::detail {

// The client's Protocol when set, else the operation's.
std::optional<std::string> ProtocolFor(const Client& client, const std::optional<std::string>& own);

// The user-agent header: the default one, plus the client's addition when non-empty.
std::string UserAgentFor(const Client& client);

// A body value that counts as set (not absent, not a null reference).
bool IsSet(const runtime::Value& body);

struct Keys {
  std::string accessKeyId, accessKeySecret, securityToken;
};
// The three through the client's accessors, in this order; the first error ends it.
Result<Keys> ReadKeys(Client& client);

}  // namespace corvish::openapi::detail
