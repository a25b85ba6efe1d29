// Placeholder session for builds without the tunnel.
#include "app/connect.h"
#include "common/logger.h"

namespace corvish::app {

void run() { log::Fatal("connect is not available in this build"); }

}  // namespace corvish::app
