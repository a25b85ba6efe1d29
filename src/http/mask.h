#pragma once
// Credential values never appear in clear in debug lines, logger fields or error texts.
#include <string>
#include <string_view>

namespace corvish::http {

inline constexpr std::string_view kCredentialMask = "******";

// authorization, Proxy-Authorization, x-hvn-security-token, x-hvn-bearer-token (any case).
bool IsCredentialHeader(std::string_view name);

// The value as it may be shown for header `name`.
std::string_view ShownHeaderValue(std::string_view name, std::string_view value);

// The URL with the value of every SecurityToken query parameter replaced by the mask.
std::string MaskUrl(std::string_view url);

}  // namespace corvish::http
