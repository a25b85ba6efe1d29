#pragma once
// The "zud" debug channel: request and response lines on standard output when DEBUG
// lists zud. Callers mask credential values before handing a line over.
#include <string_view>

namespace corvish::http {

bool DebugEnabled();
void DebugLine(std::string_view line);

}  // namespace corvish::http
