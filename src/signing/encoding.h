#pragma once
// The two character encodings every signing style and parameter writer shares.
#include <string>
#include <string_view>

namespace corvish::signing {

// Form-style escaping: ASCII letters, digits and "-_.~" stay, a space becomes "+", every
// other byte becomes "%XX" with upper-case hex digits.
std::string QueryEscape(std::string_view s);

// In `s`, "+" becomes "%20", "*" becomes "%2A" and "%7E" becomes "~". Applied to query
// escaped text this yields the RFC 3986 form; the signers also apply it to raw paths and
// query keys, which is why it is a step of its own.
std::string ToRfc3986Marks(std::string_view s);

// QueryEscape followed by ToRfc3986Marks: unreserved characters stay, a space is "%20",
// every other byte "%XX". A "/" is escaped too, so the result stays one path segment.
std::string PercentEncode(std::string_view s);

}  // namespace corvish::signing
