#pragma once
// Form-style escaping of query keys and values, shared by the URL builder and the signers
// (whose signatures must see the very bytes that go on the wire).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvish::text {

// ASCII letters, digits and "-_.~" stay, a space becomes "+", every other byte "%XX"
// with upper-case hex digits.
std::string QueryEscape(std::string_view s);

// "key=value" pairs, both sides query-escaped, joined by "&" in the map's order (byte
// order of the keys); an unset value counts as "".
std::string EncodeQuery(const std::map<std::string, std::optional<std::string>>& pairs);
std::string EncodeQuery(const std::map<std::string, std::string>& pairs);

}  // namespace corvish::text
