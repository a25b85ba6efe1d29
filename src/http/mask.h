#pragma once
// Credential values never appear in clear in debug lines, logger fields or error texts.
#include <initializer_list>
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

// A proxy URL (or setting that may not even parse) with any password replaced by "xxxxx",
// for lines a user may paste somewhere. Errs on the side of hiding too much.
std::string RedactProxyUrl(std::string_view url);

// `text` with every occurrence of each of `proxy_urls` redacted; for error texts of the
// HTTP layer, which may quote the proxy setting it was given.
std::string RedactProxyUrlsIn(std::string text, std::initializer_list<std::string_view> proxy_urls);

}  // namespace corvish::http
