/*
 * Writes one line to the credential debug channel.
 */
#include "credentials/debug_log.h"

#include "runtime/debug.h"

namespace corvish::credentials {

void debugLog(std::string_view line) {
  // Built on the first call and reused by every later one.
  static const runtime::debug::Channel channel = runtime::debug::Init("credential");
  channel("{}", line);
}

}  // namespace corvish::credentials
