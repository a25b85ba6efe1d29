#include "app/platform.h"

namespace corvish::app {

bool StartedFromGraphicalShell() { return false; }

std::string_view ExecutableSuffix() { return ""; }

}  // namespace corvish::app
