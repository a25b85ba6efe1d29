#pragma once
// The gateway host the last successful connect used, per region and instance, so that the next
// run can open its connection while the API calls are under way. Only a speed-up: anything
// doubtful in the file reads as nothing remembered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvish::local {

// Where a tunnel went: the scheme (wss or ws), host and port of its URL. No secret.
struct GatewayAddress {
  bool tls = true;
  std::string host;  // IPv6 literals without brackets
  std::uint16_t port = 0;
  bool operator==(const GatewayAddress&) const = default;
};

// The cache file: <user cache dir>/corvish/gateways; "" when no such folder is known.
std::string GatewayCachePath();

// The gateway the last successful run used for `region` and `instance`; nullopt when none is
// remembered, or the file is missing, damaged, too large, not a regular file, not owned by
// this user, or writable by others (then it is ignored as a whole).
std::optional<GatewayAddress> RememberedGateway(const std::string& path, std::string_view region,
                                                std::string_view instance);

// Records `gateway` for `region` and `instance` (most recent first, at most 32 entries kept),
// replacing the file atomically (mode 0600), creating its folder if missing. Writes nothing
// when that entry is already the same (so that many runs to one instance never write), or
// when the existing file is not this user's, is writable by others, or is not a regular file
// (it is left as it is). A damaged file is replaced by one holding only this entry, unless
// the name is a symbolic link, which may lead to any of the user's files. Region or instance
// with whitespace/control bytes, empty or over 256 bytes, or a host that is not a plain host
// name or IP literal, or port 0: nothing is written. Errors are returned (the caller may
// ignore them: the cache is only a speed-up).
Status RememberGateway(const std::string& path, std::string_view region, std::string_view instance,
                       const GatewayAddress& gateway);

}  // namespace corvish::local
