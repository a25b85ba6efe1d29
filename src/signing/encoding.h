#pragma once
// The RFC 3986 encodings every signing style and parameter writer shares; the form-style
// escaping below them is text::QueryEscape (common/query_escape.h).
#include <string>
#include <string_view>

namespace corvish::signing {

// In `s`, "+" becomes "%20", "*" becomes "%2A" and "%7E" becomes "~". Applied to query
// escaped text this yields the RFC 3986 form; the signers also apply it to raw paths and
// query keys, which is why it is a step of its own.
std::string ToRfc3986Marks(std::string_view s);

// QueryEscape followed by ToRfc3986Marks: unreserved characters stay, a space is "%20",
// every other byte "%XX". A "/" is escaped too, so the result stays one path segment.
std::string PercentEncode(std::string_view s);

}  // namespace corvish::signing
