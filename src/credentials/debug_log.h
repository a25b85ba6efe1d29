#pragma once
// The module's "credential" debug channel (DEBUG=credential). Lines go to standard
// output; callers mask secrets before writing.
#include <string_view>

namespace corvish::credentials {

void debugLog(std::string_view line);

}  // namespace corvish::credentials
