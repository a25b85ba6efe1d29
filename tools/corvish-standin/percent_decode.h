#pragma once
// Undoes the percent-encoding of request paths and queries.
#include <string>
#include <string_view>

namespace corvish::standin {

// "%XX" becomes its byte; with `plus_is_space` (queries) "+" becomes a blank. A stray "%"
// stays as it is.
std::string PercentDecode(std::string_view s, bool plus_is_space);

}  // namespace corvish::standin
