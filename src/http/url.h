#pragma once
// The request URL: protocol://domain + path, then the sorted, query-escaped parameters
// (text::EncodeQuery).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvish::http {

// base + "?" + query, or "&" when base already has a "?"; base alone for an empty query.
std::string BuildUrl(std::string_view protocol, std::string_view domain, std::string_view pathname,
                     const std::map<std::string, std::optional<std::string>>& query);

}  // namespace corvish::http
