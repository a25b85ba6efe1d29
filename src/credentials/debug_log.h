#pragma once
// The "credential" debug channel: on when the DEBUG variable (read once) lists
// "credential". Lines go to standard output. Callers mask secrets before writing.
#include <functional>
#include <string_view>

namespace corvish::credentials {

void debugLog(std::string_view line);

// Whether a DEBUG value (comma-separated, exact, case-sensitive pieces) names `channel`.
bool DebugListHas(std::string_view list, std::string_view channel);

// Tests see the lines (and switch the channel on) through this; an empty function
// restores the default.
void SetDebugSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace corvish::credentials
