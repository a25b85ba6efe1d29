#pragma once
// The request URL: protocol://domain + path, then the sorted, query-escaped parameters.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvish::http {

// Letters, digits and "-_.~" stay; a space becomes "+"; every other byte "%XX".
std::string QueryEscape(std::string_view s);

// Pairs sorted by key in byte order, "k=v" joined with "&"; unset values count as "".
std::string EncodeQuery(const std::map<std::string, std::optional<std::string>>& query);

// base + "?" + query, or "&" when base already has a "?"; base alone for an empty query.
std::string BuildUrl(std::string_view protocol, std::string_view domain, std::string_view pathname,
                     const std::map<std::string, std::optional<std::string>>& query);

}  // namespace corvish::http
